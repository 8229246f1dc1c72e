#include "harvest/rendered_links.h"

#include <algorithm>

#include "harvest/harvest_pass.h"
#include "harvest/unescape_links.h"

namespace {

// ASCII whitespace as HTML counts it between the entries of a srcset.
bool IsBlankByte(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// The blank-separated parts of `candidate` that begin with http. A srcset
// entry without a width ends in the comma that separates it from the next.
std::vector<Text> AddressParts(const Text& candidate) {
    std::vector<Text> parts;
    size_t i = 0;
    while (i < candidate.size()) {
        while (i < candidate.size() && IsBlankByte(candidate[i])) ++i;
        const size_t start = i;
        while (i < candidate.size() && !IsBlankByte(candidate[i])) ++i;
        Text part = candidate.substr(start, i - start);
        while (!part.empty() && part.back() == ',') part.pop_back();
        if (part.rfind("http", 0) == 0) parts.push_back(std::move(part));
    }
    return parts;
}

}  // namespace

std::vector<Text> RenderedCandidates(const Text& dom, const std::vector<Text>& CandidateList) {
    Text page = UnescapePageText(dom);
    std::vector<Text> harvested;
    HarvestPass(page, "\"http", "\"", harvested);
    HarvestPass(page, "'http", "'", harvested);
    std::vector<Text> added;
    for (const Text& candidate : harvested) {
        for (const Text& part : AddressParts(candidate)) {
            Text address = UnescapeCandidate(part);
            if (std::find(CandidateList.begin(), CandidateList.end(), address) == CandidateList.end())
                added.push_back(std::move(address));
        }
    }
    return added;
}
