// Addresses as a page writes them, resolved as a browser resolves them.
#pragma once

#include "common/text.h"

// `reference` resolved against the absolute address `base`, by libcurl's
// URL parser: tabs and line breaks dropped and the blanks around it
// trimmed as a browser does, spaces and bytes above 0x7F percent-encoded,
// the fragment left off. Empty unless the result is an http or https
// address with a host.
Text ResolveAddress(const Text& base, const Text& reference);

// An absolute address in the same written form ResolveAddress gives, so
// that two ways of writing one address compare equal; empty when it is
// not an http or https address.
Text CanonicalAddress(const Text& address);

// The path of an address in the form ResolveAddress gives ("/a/b.jpg"),
// without its query or fragment; "/" when it has none.
Text AddressPath(const Text& address);
