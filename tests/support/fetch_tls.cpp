// A test certificate authority and a server certificate for 127.0.0.1,
// made with OpenSSL once per test program and removed when it ends.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <unistd.h>

#include "fetch_servers.h"

namespace fetchtest {

namespace {

// The deleters let unique_ptr free OpenSSL objects on every path, including when Require throws
// partway through.
struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
    void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;

// Every failed OpenSSL step becomes an exception that names the step.
void Require(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(what);
}

// A context with no config database takes the whole extension from the value string; issuer and
// subject are set so that "hash" can derive the key identifier from the certificate's key.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    Require(extension && X509_add_ext(cert, extension, -1), "certificate extension");
    X509_EXTENSION_free(extension);
}

// Signed by issuer with issuerKey; a self-signed authority when issuer is null.
Cert MakeCert(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, long serial) {
    Cert cert(X509_new());
    Require(cert != nullptr, "X509_new");
    // Version numbers start at 0, so 2 means X.509 v3, the version that carries extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Valid from an hour ago until a week ahead, so a small clock difference cannot make the
    // certificate not yet valid.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    // A self-signed authority names itself as its own issuer.
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    if (!issuer) {
        // CA:TRUE with keyCertSign lets clients that load caFile accept certificates it signs.
        AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    } else {
        AddExtension(cert.get(), signer, NID_basic_constraints, "CA:FALSE");
        AddExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    }
    // For the authority, issuerKey is its own key.
    Require(X509_sign(cert.get(), issuerKey, EVP_sha256()) > 0, "X509_sign");
    return cert;
}

void WritePem(const std::string& path, X509* cert, EVP_PKEY* key) {
    FILE* file = std::fopen(path.c_str(), "w");
    Require(file != nullptr, "certificate file");
    // A certificate is written when cert is given; otherwise the private key is written without
    // encryption.
    const bool ok = cert ? PEM_write_X509(file, cert)
                         : PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr);
    // The file is closed before the check, so a failed write still releases it.
    std::fclose(file);
    Require(ok, "PEM write");
}

struct MadeFiles {
    TlsFiles files;
    MadeFiles() {
        // mkdtemp replaces the XXXXXX in this buffer with a unique name and creates the folder.
        char folder[] = "/tmp/kestrix-fetch-tls-XXXXXX";
        Require(mkdtemp(folder) != nullptr, "mkdtemp");
        files = {folder, std::string(folder) + "/ca.pem", std::string(folder) + "/server.pem",
                 std::string(folder) + "/server.key"};
        Key caKey(EVP_EC_gen("P-256"));
        Key serverKey(EVP_EC_gen("P-256"));
        Require(caKey && serverKey, "EVP_EC_gen");
        Cert ca = MakeCert(caKey.get(), "Kestrix test authority", nullptr, caKey.get(), 1);
        Cert server = MakeCert(serverKey.get(), "127.0.0.1", ca.get(), caKey.get(), 2);
        WritePem(files.caFile, ca.get(), nullptr);
        WritePem(files.certFile, server.get(), nullptr);
        WritePem(files.keyFile, nullptr, serverKey.get());
    }
    // As the object behind a static, it is destroyed when the program exits, removing the three
    // files and then the now empty folder.
    ~MadeFiles() {
        for (const std::string& path : {files.caFile, files.certFile, files.keyFile})
            std::remove(path.c_str());
        rmdir(files.folder.c_str());
    }
};

}  // namespace

const TlsFiles& TestTlsFiles() {
    // The function-local static is built on the first call only, with its initialization safe
    // across threads, so every caller shares one set of files.
    static const MadeFiles made;
    return made.files;
}

}  // namespace fetchtest
