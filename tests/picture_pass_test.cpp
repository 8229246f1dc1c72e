// The picture pass's reading of pages: addresses resolved as a browser
// resolves them, the largest of each picture's sizes, and the forms pages
// name their pictures in.
#include <gtest/gtest.h>

#include <vector>

#include "harvest/css_urls.h"
#include "harvest/picture_pass.h"
#include "harvest/picture_refs.h"
#include "harvest/renditions.h"
#include "harvest/resolve_address.h"
#include "harvest/script_data.h"
#include "harvest/srcset.h"

namespace {

using List = std::vector<Text>;

// The page has a directory, a file name and a query, so the cases can tell each rule apart. A
// relative path replaces the file name, "../" climbs one folder, and "?page=2" keeps the path and
// replaces only the query. Outer whitespace, inner line breaks and the fragment are dropped, and a
// space becomes %20. Non-http schemes, backslash-escaped slashes and the empty string all give "".
TEST(ResolveAddress, AsABrowserReadsThePagesLinks) {
    const Text page = "https://h.example/gallery/2021/page.html?x=1";
    const struct {
        const char* reference;
        Text resolved;
    } cases[] = {
        {"//cdn.example/p/a.jpg", "https://cdn.example/p/a.jpg"},
        {"/img/a.jpg", "https://h.example/img/a.jpg"},
        {"a.jpg", "https://h.example/gallery/2021/a.jpg"},
        {"../b.jpg?w=2&h=3", "https://h.example/gallery/b.jpg?w=2&h=3"},
        {"?page=2", "https://h.example/gallery/2021/page.html?page=2"},
        {"  http://other.example/c.jpg#top \n", "http://other.example/c.jpg"},
        {"http://other.example/c\n.jpg", "http://other.example/c.jpg"},
        {"/a b.jpg", "https://h.example/a%20b.jpg"},
        {"data:image/gif;base64,R0lGOD", ""},
        {"javascript:void(0)", ""},
        {"mailto:a@h.example", ""},
        {"ftp://h.example/a.jpg", ""},
        {"https:\\/\\/h.example\\/a.jpg", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reference);
        // SCOPED_TRACE makes any failure print the reference that caused it.
        EXPECT_EQ(ResolveAddress(page, c.reference), c.resolved);
    }
    // CanonicalAddress applies the same cleanup without a base, and gives "" for text that is not
    // an absolute address.
    EXPECT_EQ(CanonicalAddress("http://h.example/a b.jpg#x"), "http://h.example/a%20b.jpg");
    EXPECT_EQ(CanonicalAddress("not an address"), "");
}

// Each case lists, in order, the addresses and their width and density, with 0 where no descriptor
// of that kind is given. The cases show that commas inside an address (w_400,h_300) do not split
// it and that empty candidates between ",," are skipped. A malformed descriptor such as "(bad)" or
// "480h" is ignored while the valid one beside it is kept.
TEST(Srcset, ReadsEveryCandidateWithItsDescriptor) {
    const struct {
        const char* srcset;
        List addresses;
        std::vector<double> widths;
        std::vector<double> densities;
    } cases[] = {
        {"a.jpg 300w,\n\tb.jpg 600w", {"a.jpg", "b.jpg"}, {300, 600}, {0, 0}},
        {"a.jpg, b.jpg 2x,, c.jpg 3x", {"a.jpg", "b.jpg", "c.jpg"}, {0, 0, 0}, {0, 2, 3}},
        {"https://c.example/w_400,h_300/a.jpg 400w, https://c.example/w_800,h_600/a.jpg 800w",
         {"https://c.example/w_400,h_300/a.jpg", "https://c.example/w_800,h_600/a.jpg"}, {400, 800}, {0, 0}},
        {"a.jpg 1.5x (bad), b.jpg 640w 480h", {"a.jpg", "b.jpg"}, {0, 640}, {1.5, 0}},
        {"  ", {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.srcset);
        const RenditionSet set = ParseSrcset(c.srcset);
        // ASSERT rather than EXPECT, so that a short set does not lead the loop to index past
        // either list.
        ASSERT_EQ(set.size(), c.addresses.size());
        for (size_t i = 0; i < set.size(); ++i) {
            EXPECT_EQ(set[i].address, c.addresses[i]);
            EXPECT_EQ(set[i].width, c.widths[i]);
            EXPECT_EQ(set[i].density, c.densities[i]);
        }
    }
}

// LargestRendition returns an index. The cases rank promises as Largest over Listed over Lazy over
// Plain. Within a rank, a width beats any density, a missing density counts as 1x, a tie goes to
// the first, and an empty set gives -1.
TEST(Renditions, TheLargestIsChosenByPromiseThenSize) {
    using P = Promise;
    const struct {
        const char* what;
        RenditionSet set;
        int largest;
    } cases[] = {
        {"widest", {{"a", 400, 0, P::Listed}, {"b", 1600, 0, P::Listed}, {"c", 800, 0, P::Listed}}, 1},
        {"densest, none named is 1x", {{"a", 0, 0, P::Listed}, {"b", 0, 2, P::Listed}}, 1},
        {"widths beat densities", {{"a", 0, 3, P::Listed}, {"b", 500, 0, P::Listed}}, 1},
        {"the lazy address beats the placeholder src", {{"src", 0, 0, P::Plain}, {"lazy", 0, 0, P::Lazy}}, 1},
        {"a srcset beats a lazy src", {{"lazy", 0, 0, P::Lazy}, {"s", 300, 0, P::Listed}}, 1},
        {"the link around a thumbnail beats all", {{"s", 3000, 0, P::Listed}, {"href", 0, 0, P::Largest}}, 1},
        {"first on a tie", {{"a", 0, 0, P::Plain}, {"b", 0, 0, P::Plain}}, 0},
        {"empty", {}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(LargestRendition(c.set), c.largest);
    }
    // Names of zoom images rank Largest and thumbnail names rank Smallest, whatever second
    // argument is passed. "data-src" with Lazy passed comes back Lazy.
    EXPECT_EQ(PromiseOfName("data-zoom-image", P::Lazy), P::Largest);
    EXPECT_EQ(PromiseOfName("thumbnailUrl", P::Plain), P::Smallest);
    EXPECT_EQ(PromiseOfName("data-src", P::Lazy), P::Lazy);
}

// The match is case-blind, and whitespace and quotes inside the parentheses are removed. An
// escaped quote is unescaped, and "myurl(" is not a url() because url must start its own word. A
// string left unclosed is read to the end of the text.
TEST(CssUrls, EveryFormOfUrl) {
    EXPECT_EQ(CssUrls("background:url(a.jpg) no-repeat; b: URL( \"b c.jpg\" ); c:url('d\\'e.png');"
                      "x: myurl(no.jpg); y: url(\"unclosed"),
              (List{"a.jpg", "b c.jpg", "d'e.png", "unclosed"}));
    EXPECT_EQ(CssUrls(""), List{});
}

// The addresses of each set ScriptPictures gives, the largest first.
std::vector<Text> LargestOfEach(const Text& script, const Text& page = Text()) {
    // This relies on ScriptPictures giving only non-empty sets, since LargestRendition returns -1
    // for an empty one.
    std::vector<Text> largest;
    for (const RenditionSet& set : ScriptPictures(script, page).pictures)
        largest.push_back(set[LargestRendition(set)].address);
    return largest;
}

// Addresses come back as written in the script after unescaping, not resolved. Resolution against
// the page happens later, in the pass. An address under a picture key needs no file extension, and
// a template holding "$" or "{width}" counts as no address. Objects that are sizes of one photo
// collapse to their widest. Distinct photos of equal width, or keyed by id, each stay.
TEST(ScriptData, PictureAddressesHoweverEscaped) {
    const struct {
        const char* what;
        Text script;
        List pictures;
    } cases[] = {
        {"JSON escaped once", R"({"src":"https:\/\/c.example\/p\/1.jpg","page":"https:\/\/h.example\/about"})",
         {"https://c.example/p/1.jpg"}},
        {"escaped twice", R"(var s = "{\"u\":\"https:\\\/\\\/c.example\\\/p\\\/2.jpg\"}";)",
         {"https://c.example/p/2.jpg"}},
        {"slashes escaped twice in a plain string", R"(x = "https:\\/\\/c.example\\/p\\/3.jpg";)",
         {"https://c.example/p/3.jpg"}},
        {"unicode escapes, once and twice", R"(a = "\/\/c.example\u002Fp\u002F4.png"; b = "https:\\u002F\\u002Fc.example\\u002F5.webp";)",
         {"//c.example/p/4.png", "https://c.example/5.webp"}},
        {"an address under a picture key needs no extension",
         R"({"image": "https://c.example/photo/77/v2?sig=1", "next": "https://c.example/photo/78/v2"})",
         {"https://c.example/photo/77/v2?sig=1"}},
        {"ld+json", R"({"@type":"ImageObject","contentUrl":"/media/9.jpg","width":"1200"})", {"/media/9.jpg"}},
        {"the sizes of one photo, each with its width",
         R"({"sizes":[{"url":"//c.example/a_400.jpg","width":400},{"url":"//c.example/a_2000.jpg","width":2000},{"url":"//c.example/a_800.jpg","width":800}]})",
         {"//c.example/a_2000.jpg"}},
        {"sizes named by keys, WordPress-like",
         R"({"media_details":{"sizes":{"thumbnail":{"source_url":"/u/p-150x150.jpg","width":150},"full":{"source_url":"/u/p.jpg","width":3000}}}})",
         {"/u/p.jpg"}},
        {"sizes that differ in the query",
         R"([{"u":"/p/a.jpg?w=300","width":300},{"u":"/p/a.jpg?w=1200","width":1200}])", {"/p/a.jpg?w=1200"}},
        {"a list of photos is not a list of sizes",
         R"({"photos":[{"url":"/p/31.jpg","width":800},{"url":"/p/52.jpg","width":800}]})",
         {"/p/31.jpg", "/p/52.jpg"}},
        {"sizes as sibling objects, each wrapped, their addresses unlike (Flickr-like)",
         R"({"sizes":{"data":{"sq":{"data":{"url":"\/\/c.example\/8\/1_ab_s.jpg","width":75},"kind":"pojo"},)"
         R"("l":{"data":{"url":"\/\/c.example\/8\/1_ab_b.jpg","width":1024},"kind":"pojo"},)"
         R"("o":{"data":{"url":"\/\/c.example\/8\/1_cd_o.jpg","width":4288},"kind":"pojo"},)"
         R"("h":{"data":{"url":"\/\/c.example\/8\/1_ef_h.jpg","width":1600},"kind":"pojo"}}}})",
         {"//c.example/8/1_cd_o.jpg"}},
        {"photos keyed by id at one width are not sizes of one",
         R"({"byId":{"31":{"src":"/p/31.jpg","width":800},"52":{"src":"/p/52.jpg","width":800}}})",
         {"/p/31.jpg", "/p/52.jpg"}},
        {"an object of one picture's addresses, named by size letters",
         R"({"coverPhotoUrls":{"h":"//c.example/c/9_h.jpg?1","l":"//c.example/c/9_l.jpg?1","t":"//c.example/c/9_t.jpg?1"},)"
         R"("urls":["/p/1.jpg","/p/2.jpg"]})",
         {"//c.example/c/9_h.jpg?1", "/p/1.jpg", "/p/2.jpg"}},
        {"keys name the sizes", R"({"urls":{"thumb":"/p/x.jpg?s=t","full":"/p/x.jpg?s=f","small":"/p/x.jpg?s=s"}})",
         {"/p/x.jpg?s=f"}},
        {"templates the script fills in are no addresses yet",
         R"({"holdingImageUrl":"https://c.example/ic/$recipe/p0.jpg","image":"https://c.example/{width}/a.jpg"})",
         {}},
        {"comments, words and non-pictures", "// \"/a.jpg\"\n/* '/b.jpg' */ var s = 'https://h.example/app.js'; f('x.jpg');",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(LargestOfEach(c.script), c.pictures);
    }
}

// A state store names, beside the page's own work, every other work and
// story it links to: a picture named only by its extension, with no width,
// in an object that links to another page is that page's card.
TEST(ScriptData, PicturesOfCardsForOtherPagesAreLeftOut) {
    // The page's own address lets the reader tell its own work (work-1) from cards for other works
    // (work-2). The www host and the trailing slash in one case still match it.
    const Text page = "https://h.example/art/work-1";
    const struct {
        const char* what;
        Text script;
        List pictures;
    } cases[] = {
        {"the original of another work, one object down (DeviantArt-like)",
         R"({"more":[{"url":"https:\/\/h.example\/art\/work-2","media":{"baseUri":"https:\/\/c.example\/f\/2.jpg",)"
         R"("types":[{"t":"150","w":150}]}}]})",
         {}},
        {"beside the link in the same object", R"([{"href":"/story/9","file":"/f/9.jpg"}])", {}},
        {"the page's own work is kept",
         R"({"work":{"url":"https:\/\/h.example\/art\/work-1","media":{"baseUri":"https:\/\/c.example\/f\/1.jpg"}}})",
         {"https://c.example/f/1.jpg"}},
        {"a width beside it ties it to the page",
         R"({"url":"/story/9","file":"/f/9.jpg","width":1200})", {"/f/9.jpg"}},
        {"a key naming a picture or a size does not, beside the card's own link",
         R"([{"eventUrl":"https://e.example/9","promoImage":"//c.example/u/a.jpeg"},)"
         R"({"url":"/story/9","image":"/f/a.jpg","full":"/f/b.jpg?x","src":"/f/c.jpg?y"}])",
         {}},
        {"under a thumb key: neither the other work's page nor its original",
         R"({"thumb":{"url":"https:\/\/h.example\/art\/work-2","media":{"baseUri":"https:\/\/c.example\/f\/2.jpg"}}})",
         {}},
        {"a licence or a profile named beside it is no link of a card",
         R"({"image":"/f/a.jpg","license":"https://l.example/by/4.0/","author":{"url":"/people/bob"}})",
         {"/f/a.jpg"}},
        {"an address that is the picture itself stays",
         R"({"thumbnail":{"url":"https://c.example/p?id=5"}})", {"https://c.example/p?id=5"}},
        {"the page's link at its canonical host is the page's",
         R"({"url":"https://www.h.example/art/work-1/","image":"/f/e.jpg"})", {"/f/e.jpg"}},
        {"two objects up is not its card", R"({"url":"/story/9","a":{"b":{"file":"/f/d.jpg"}}})", {"/f/d.jpg"}},
        {"statements of a plain script are no card",
         R"(var next = "https://h.example/art/work-2"; var hero = "https://c.example/f/h.jpg";)",
         {"https://c.example/f/h.jpg"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(LargestOfEach(c.script, page), c.pictures);
    }
}

// A link that is a prefix of an earlier one is moved to just before it, and the other links keep
// their places. For example, z, a?w=300, y, a becomes z, a, a?w=300, y. Three nested forms end
// shortest first.
TEST(OrderedForDuplicateCheck, NoLinkIsAPartOfOneBeforeIt) {
    const struct {
        List links;
        List ordered;
    } cases[] = {
        {{"http://h/a.jpg", "http://h/b.jpg"}, {"http://h/a.jpg", "http://h/b.jpg"}},
        {{"http://h/z.jpg", "http://h/a.jpg?w=300", "http://h/y.jpg", "http://h/a.jpg"},
         {"http://h/z.jpg", "http://h/a.jpg", "http://h/a.jpg?w=300", "http://h/y.jpg"}},
        {{"http://h/a.jpg?w=300&x", "http://h/a.jpg?w=300", "http://h/a.jpg"},
         {"http://h/a.jpg", "http://h/a.jpg?w=300", "http://h/a.jpg?w=300&x"}},
        {{}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(OrderedForDuplicateCheck(c.links), c.ordered);
}

// An http page, so protocol-relative addresses in the pass tests resolve to http.
const Text kPage = "http://h.example/gallery/page.html";

// Arguments are the page source, what was downloaded, the rendered page and what was kept. The
// filter drops every address ending in ".css", which the "repeats and the link filter" case relies
// on.
List Pass(const Text& source, const List& downloaded = {}, const Text& rendered = Text(), const List& kept = {}) {
    PicturePassInput input{.source = source, .rendered = rendered, .pageAddress = kPage,
                           .downloaded = {downloaded.begin(), downloaded.end()},
                           .kept = {kept.begin(), kept.end()},
                           .filtered = [](const Text& a) { return EndsWith(a, ".css"); }};
    return PicturePassLinks(input);
}

// Each case gives the pass's links in order. Only pictures count: the @font-face woff2 and the
// video's mp4 are absent. Each picture, srcset, <picture> element or thumbnail wrapped in a link
// yields one address, its largest. Protocol-relative addresses from script data resolve against
// the http page (11.jpg), while full https ones stay https (10.jpg). Repeats collapse, and
// og:image and twitter:image naming the same file give one link.
TEST(PicturePass, EveryFormAPageNamesItsPicturesIn) {
    const struct {
        const char* what;
        Text html;
        List links;
    } cases[] = {
        {"protocol-relative, root-relative, relative",
         "<img src=\"//cdn.example/1.jpg\"><img src=\"/2.jpg\"><img src=\"3.jpg\">",
         {"http://cdn.example/1.jpg", "http://h.example/2.jpg", "http://h.example/gallery/3.jpg"}},
        {"unquoted attributes and entities",
         "<img src=http://h.example/4.jpg?a=1&amp;b=2><img src='5.jpg'>",
         {"http://h.example/4.jpg?a=1&b=2", "http://h.example/gallery/5.jpg"}},
        {"url() in style attributes, with &quot;, and in <style>",
         "<div style=\"background-image:url(&quot;//cdn.example/bg.jpg&quot;)\"></div>"
         "<style>.a{background:url(/s.png)} @font-face{src:url(/f.woff2)}</style>",
         {"http://cdn.example/bg.jpg", "http://h.example/s.png"}},
        {"srcset and data-srcset: the largest only",
         "<img src=\"s.jpg\" srcset=\"s.jpg 400w, m.jpg 800w, l.jpg 1600w\">"
         "<img src=\"data:image/gif;base64,R0\" data-srcset=\"//c.example/x1.jpg 1x, //c.example/x2.jpg 2x\">",
         {"http://h.example/gallery/l.jpg", "http://c.example/x2.jpg"}},
        {"lazy attributes beat the placeholder",
         "<img src=\"/blank.gif\" data-src=\"/real.jpg\"><img src=\"/t.jpg\" data-original=\"/o.jpg\">"
         "<img src=\"/z.jpg\" data-zoom-image=\"/zoom.jpg\" data-src=\"/mid.jpg\">",
         {"http://h.example/real.jpg", "http://h.example/o.jpg", "http://h.example/zoom.jpg"}},
        {"one <picture>, its sources and its img",
         "<picture><source type=\"image/webp\" srcset=\"/a-800.webp 800w, /a-2000.webp 2000w\">"
         "<source srcset=\"/a-1000.jpg 1000w\"><img src=\"/a-400.jpg\"></picture>",
         {"http://h.example/a-2000.webp"}},
        {"a link to the picture around its thumbnail",
         "<a href=\"/full/7.jpg\"><img src=\"/thumb/7.jpg\" srcset=\"/thumb/7@2x.jpg 2x\"></a>"
         "<a href=\"/about.html\"><img src=\"/logo.png\"></a>",
         {"http://h.example/full/7.jpg", "http://h.example/logo.png"}},
        {"poster, og:image, twitter:image, image_src, preload",
         "<head><meta property=\"og:image\" content=\"/og.jpg\"><meta name=\"twitter:image\" content=\"/og.jpg\">"
         "<link rel=\"image_src\" href=\"/is.jpg\">"
         "<link rel=\"preload\" as=\"image\" href=\"/h1.jpg\" imagesrcset=\"/h1.jpg 1x, /h2.jpg 2x\"></head>"
         "<video poster=\"/poster.jpg\"><source src=\"/v.mp4\"></video>",
         {"http://h.example/og.jpg", "http://h.example/is.jpg", "http://h.example/h2.jpg",
          "http://h.example/poster.jpg"}},
        {"<base href> for every relative address",
         "<head><base href=\"https://static.example/up/\"></head><img src=\"8.jpg\"><img src=\"/9.jpg\">",
         {"https://static.example/up/8.jpg", "https://static.example/9.jpg"}},
        {"script data escaped twice and ld+json",
         "<script>window.__DATA__ = \"{\\\"photo\\\":\\\"https:\\\\\\/\\\\\\/c.example\\\\\\/p\\\\\\/10.jpg\\\"}\";</script>"
         "<script type=\"application/ld+json\">{\"image\":\"\\/\\/c.example\\/11.jpg\"}</script>",
         {"https://c.example/p/10.jpg", "http://c.example/11.jpg"}},
        {"markup inside <noscript>", "<noscript><img src=\"/ns.jpg\"></noscript>", {"http://h.example/ns.jpg"}},
        {"repeats and the link filter", "<img src=\"/r.jpg\"><img src=\"/r.jpg\"><div style=\"background:url(/x.css)\">",
         {"http://h.example/r.jpg"}},
        {"aside from the page's content: aside, nav, footer, and the markup in their noscript",
         "<main><img src=\"/lead.jpg\"><aside><img srcset=\"/t.jpg?w=400 400w, /t.jpg?w=1600 1600w\">"
         "<noscript><img src=\"/n.jpg\"></noscript><a href=\"/big.jpg\"><img src=\"/small.jpg\"></a></aside></main>"
         "<nav><img src=\"/menu.jpg\"></nav><footer style=\"background:url(/f.png)\"><img src=\"/f2.png\"></footer>",
         {"http://h.example/lead.jpg"}},
        {"script data naming a picture the markup shows only aside",
         "<aside><img src=\"/t.jpg?w=400\"><img src=\"/both.jpg\"></aside><img src=\"/both.jpg?w=200\">"
         "<script>{\"titleImage\":{\"src\":\"/t.jpg\"},\"hero\":{\"src\":\"/both.jpg\"}}</script>",
         {"http://h.example/both.jpg"}},
        {"a picture named alone at a size that a list of its sizes offers larger",
         "<div style=\"background-image:url(//c.example/8/1_ab_h.jpg)\"></div>"
         "<script>{\"sizes\":{\"h\":{\"url\":\"//c.example/8/1_ab_h.jpg\",\"width\":1600},"
         "\"o\":{\"url\":\"//c.example/8/1_cd_o.jpg\",\"width\":4000}}}</script>",
         {"http://c.example/8/1_cd_o.jpg"}},
        {"a placeholder shared by lazy pictures joins none of them",
         "<img src=\"/blank.gif\" data-src=\"/r1.jpg\"><img src=\"/blank.gif\" data-src=\"/r2.jpg\">",
         {"http://h.example/r1.jpg", "http://h.example/r2.jpg"}},
        {"where the page marks its main content, what its body shows outside it",
         "<head><meta property=\"og:image\" content=\"/og.jpg\"></head><body><header><img src=\"/banner.jpg\">"
         "<img src=\"/lead.jpg?w=90\"></header><main><img src=\"/lead.jpg\"><noscript><img src=\"/ns.jpg\"></noscript>"
         "</main><section><img srcset=\"/t.jpg 1x, /t2.jpg 2x\"><noscript><img src=\"/t3.jpg\"></noscript></section></body>",
         {"http://h.example/og.jpg", "http://h.example/lead.jpg", "http://h.example/ns.jpg"}},
        {"copies that differ only in the size their query asks for",
         "<img srcset=\"/a.jpg?w=640&amp;q=75 640w, /a.jpg?w=3840&amp;q=75 3840w\"><img src=\"/a.jpg?w=2500\">"
         "<img src=\"/b.jpg?fit=300%2C200&amp;id=1\"><img src=\"/b.jpg?id=2&amp;w=100\">"
         "<img src=\"/c.jpg?resize=400x300\"><a href=\"/d.html\"><img src=\"/c.jpg\"></a>",
         {"http://h.example/a.jpg?w=3840&q=75", "http://h.example/b.jpg?fit=300%2C200&id=1",
          "http://h.example/b.jpg?id=2&w=100", "http://h.example/c.jpg"}},
        {"a link to what is no picture, and no picture at all",
         "<a href=\"/page2.html\">next</a><p>http://h.example/no.jpg</p>", {}},
    };
    // Every case runs through Pass with nothing downloaded, nothing rendered and nothing kept.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Pass(c.html), c.links);
    }
}

// What a page shows as a line, a pixel, an icon or a logo, what it puts in
// its sidebars, and what its script data says of a person are no photos.
TEST(PicturePass, FurnitureAndWhatIsAsideStayOut) {
    // The first case shows that shown size decides: 464x2, 48x48 and a 35.2-high strip are
    // dropped, while a percentage width and 976x549 stay. A small thumbnail still yields the
    // picture its link or data-full names. Sidebar names match whole class or id words, so
    // "ContainerWithSidebarWrapper" is kept. Script data under a person's profile or an author's
    // avatar drops both itself and the markup's copy.
    const struct {
        const char* what;
        Text html;
        List links;
    } cases[] = {
        {"the size the markup shows a picture at",
         "<img src=\"/line.jpg\" width=\"464\" height=\"2\"><img src=\"/icon.png\" width=\"48\" height=\"48\">"
         "<img src=\"/strip.png\" width=\"2048\" height=\"35.2\"><img src=\"/w.jpg\" width=\"100%\">"
         "<img src=\"/photo.jpg\" width=\"976\" height=\"549\">",
         {"http://h.example/w.jpg", "http://h.example/photo.jpg"}},
        {"alt text calling it a logo or an icon, as a word",
         "<img src=\"/yqa.png\" alt=\"YQA logo\"><img src=\"/b.jpg\" alt=\"Biologo at work\">",
         {"http://h.example/b.jpg"}},
        {"a <picture> showing a line takes its sources along, with script data naming it",
         "<picture><source srcset=\"/l.webp 976w\"><img src=\"/l.jpg\" srcset=\"/l-976.jpg 976w\" width=\"624\" "
         "height=\"1\"></picture><script>{\"image\":{\"src\":\"/l-976.jpg\"}}</script>",
         {}},
        {"a thumbnail shown small still links to its picture, or names it for a lightbox",
         "<a href=\"/full/9.jpg\"><img src=\"/t9.jpg\" width=\"75\" height=\"75\"></a>"
         "<img src=\"/t10.jpg\" data-full=\"/full/10.jpg\" width=\"75\" height=\"75\">",
         {"http://h.example/full/9.jpg", "http://h.example/full/10.jpg"}},
        {"a style sheet drawing a picture small, a tile of a stated size",
         "<style>.m .x{background:url(/noentry.png) no-repeat center;background-size:75px}</style>"
         "<div style=\"width:528px;height:351px;background-image:url(/tile.jpg)\"></div>",
         {"http://h.example/tile.jpg"}},
        {"sidebars by name and landmark roles, not a word that holds the name",
         "<div id=\"sidebar\"><img src=\"/s.jpg\"></div><div class=\"widget site-sidebar\"><img src=\"/s2.jpg\"></div>"
         "<div role=\"complementary\"><img src=\"/r.jpg\"></div>"
         "<div class=\"ContainerWithSidebarWrapper\"><img src=\"/c.jpg\"></div>",
         {"http://h.example/c.jpg"}},
        {"a person's pictures in script data, and the markup's copy of them",
         "<div style=\"background-image:url(//c.example/cover/9_h.jpg)\"><h1>Name</h1></div>"
         "<script>{\"person-profile-models\":[{\"coverPhotoUrls\":{\"h\":\"//c.example/cover/9_h.jpg\"}}],"
         "\"author\":{\"avatar\":\"/a.jpg\"},\"photos\":[{\"url\":\"/p/1.jpg\",\"width\":800}]}</script>",
         {"http://h.example/p/1.jpg"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Pass(c.html), c.links);
    }
}

// A picture the quoted links kept at some size is the user's already: the
// pass does not fetch it again at another, however the page names it.
TEST(PicturePass, APictureTheQuotedLinksKeptIsNotTakenAgain) {
    // Sizes of one picture at 1024 and 2048 wide, with the 1024 one named again in src.
    const Text sizes = "<img src=\"/a-1024.jpg\" srcset=\"/a-1024.jpg 1024w, /a-2048.jpg 2048w\">";
    const List quoted = {"http://h.example/a-1024.jpg"};
    // The 1024 copy is both downloaded and kept, so the pass takes no larger size of it.
    EXPECT_EQ(Pass(sizes, quoted, Text(), quoted), List{});
    // Downloaded but deleted (too small, say): the largest is new.
    EXPECT_EQ(Pass(sizes, quoted), List{"http://h.example/a-2048.jpg"});
    // A picture service's copy kept: the original elsewhere ends in the
    // same path, and so does another copy.
    const Text copies =
        "<img srcset=\"https://img.example/news/976/cps/D20B/production/_9_carl4.jpg 976w\">"
        "<script>{\"image\":\"https://c.example/D20B/production/_9_carl4.jpg\"}</script>";
    // The kept copy and both copies on the page share the last three path segments,
    // D20B/production/_9_carl4.jpg, and the pass treats all of them as one picture the user has.
    const List kept = {"https://img.example/news/1024/branded/D20B/production/_9_carl4.jpg"};
    EXPECT_EQ(Pass(copies, kept, Text(), kept), List{});
    // The original a kept resized copy stands for is known to be larger.
    EXPECT_EQ(Pass("<a href=\"/a/p/o.jpg\"><img src=\"/a/p/o.jpg?resize=400x300\"></a><img src=\"/a/p/o.jpg?w=800\">",
                   {}, Text(), {"http://h.example/a/p/o.jpg?resize=400x300"}),
              List{"http://h.example/a/p/o.jpg"});
    // Two segments are no such tail: another picture may share them.
    EXPECT_EQ(Pass("<img src=\"//c.example/x/1.jpg\">", {}, Text(), {"http://h.example/x/1.jpg"}),
              List{"http://c.example/x/1.jpg"});
}

// The page holds a resized copy of a, a link to a's original, and b.
TEST(PicturePass, LeavesOutWhatTheQuotedLinksDownloaded) {
    const Text html =
        "<img src=\"http://h.example/p/a.jpg?resize=400x300\"><a href=\"http://h.example/p/a.jpg\">original</a>"
        "<img src=\"/p/b.jpg\">";
    // The resized copy came first, so the run skipped the original as a
    // part of it: only the original is new.
    EXPECT_EQ(Pass(html, {"http://h.example/p/a.jpg?resize=400x300", "http://h.example/p/b.jpg"}),
              (List{"http://h.example/p/a.jpg"}));
    // The rendered page adds what its source lacks, after the source's.
    EXPECT_EQ(Pass("<img src=\"/1.jpg\">", {}, "<html><body><img src=\"/1.jpg\"><img src=\"/2.jpg\"></body></html>"),
              (List{"http://h.example/1.jpg", "http://h.example/2.jpg"}));
    // An empty source and an empty rendered page give no links, not an error.
    EXPECT_EQ(Pass("", {}, ""), List{});
}

}  // namespace

namespace {

// Tens of thousands of nested <div>s take the parser minutes: past its
// time the page names nothing and the parse leaves nothing behind, while
// a page nested deeper than the thread's stack reads whole.
TEST(PicturePass, APageTooDeepToParseInTimeNamesNothing) {
    // 200000 unclosed divs, with the only picture at the bottom.
    Text deep;
    for (int i = 0; i < 200'000; ++i) deep += "<div>";
    deep += "<img src=\"/deep.jpg\">";
    // A null filter is allowed. The 0.05 second limit is far below the time this page takes to
    // parse, so the parse is abandoned and no link from it is returned.
    PicturePassInput input{.source = deep, .rendered = Text(), .pageAddress = "http://h.example/",
                           .downloaded = {}, .filtered = nullptr, .parseSeconds = 0.05};
    EXPECT_EQ(PicturePassLinks(input), List{});

    // 30000 copies of table, tr, td nest 90000 elements deep, which the test's comment puts past
    // the thread's stack. A whole parse must still reach the picture at the bottom.
    Text nested;
    for (int i = 0; i < 30'000; ++i) nested += "<table><tr><td>";
    input.source = nested + "<img src=\"/nested.jpg\">";
    input.parseSeconds = 3600;  // however slow the machine (sanitizers)
    EXPECT_EQ(PicturePassLinks(input), List{"http://h.example/nested.jpg"});
}

// Two million line breaks (8 MB) would take the parser's tree several
// hundred megabytes: the page is read from its start, as far as its
// memory allows, and the pictures there are found.
TEST(PicturePass, APageTooLargeToParseIsReadFromItsStart) {
    // Every thousandth step adds an img numbered 10000000 plus step/1000, so the names run
    // 10000000.jpg to 10001999.jpg, 2000 pictures in order among 2 million <br>s.
    Text page;
    for (int i = 0; i < 2'000'000; ++i) {
        if (i % 1000 == 0) page += "<img src=/" + NumberText(10'000'000 + i / 1000) + ".jpg>";
        page += "<br>";
    }
    // The page must be under the byte cap, so that only the memory limit can cut the parse short.
    ASSERT_LT(page.size(), kMostBytesParsed);
    // Only the memory limit may cut this parse, however slow the machine.
    const List links = PicturePassLinks({.source = page, .rendered = Text(), .pageAddress = "http://h.example/",
                                         .downloaded = {}, .filtered = nullptr, .parseSeconds = 3600});
    // More than 100 but fewer than all 2000 shows the parse was cut partway, yet read well into
    // the page.
    ASSERT_GT(links.size(), 100u);
    EXPECT_LT(links.size(), 2000u);
    // The first and last links prove the result is an unbroken run from the page's start. For
    // example, 500 links must end at 10000499.jpg.
    EXPECT_EQ(links.front(), "http://h.example/10000000.jpg");
    EXPECT_EQ(links.back(), "http://h.example/" + NumberText(10'000'000 + static_cast<long long>(links.size()) - 1) + ".jpg");
}

}  // namespace
