#include "analysis/resultnames.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "analysis/variables.h"
#include "platform/platform.h"

namespace {

// The folder that holds the part of the name `key` that starts at `start`
// (0, or just after a separator).
std::string folder_before(const std::string& key, std::size_t start) {
    if (start == 0) return ".";
    if (start == 1) return "/";
    return key.substr(0, start - 1);
}

// The parts of `name` between its separators.
std::vector<std::string_view> parts_of(std::string_view name) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && name[i] != '/') continue;
        parts.push_back(name.substr(start, i - start));
        start = i + 1;
    }
    return parts;
}

// `a` and `b` without the ASCII characters that both start with and both
// end with: the part where they differ, whole characters of any text.
std::pair<std::string_view, std::string_view> differing_middle(std::string_view a, std::string_view b) {
    const auto ascii = [](char c) { return static_cast<unsigned char>(c) < 0x80; };
    std::size_t front = 0;
    while (front < a.size() && front < b.size() && a[front] == b[front] && ascii(a[front])) ++front;
    std::size_t back = 0;
    while (back < a.size() - front && back < b.size() - front && a[a.size() - 1 - back] == b[b.size() - 1 - back] &&
           ascii(a[a.size() - 1 - back]))
        ++back;
    return {a.substr(front, a.size() - front - back), b.substr(front, b.size() - front - back)};
}

}  // namespace

PermutationNames permutation_names(const std::string& prefix, const FolderIgnoresCase& ignores_case) {
    const Variables& v = variables;
    const auto loci = static_cast<std::size_t>(v.numloci);

    const auto id_of = [&](std::size_t l) { return trimmed_right(v.locusid(static_cast<std::ptrdiff_t>(l + 1))); };

    // Every name of the run starts with the prefix (without its leading
    // blanks). While no ID holds a folder separator, the part after it tells
    // the names apart as well as the whole name does, at a fraction of the
    // size of a long prefix; and every name then lies in the prefix's folder.
    const std::string stem = prefix.substr(std::min(prefix.find_first_not_of(' '), prefix.size()));
    bool whole = false;
    for (std::size_t l = 0; l < loci && !whole; ++l) whole = id_of(l).find_first_of("/\\") != std::string_view::npos;
    PermutationNames names;
    const auto key = [&](const std::string& name) {
        return platform::file_name_key(whole ? std::string_view(name) : std::string_view(name).substr(stem.size()));
    };

    // The system's answer for each folder and pair of spellings, asked once,
    // about the part of the two names that differs.
    std::map<std::tuple<std::string, std::string, std::string>, bool> answers;
    const auto folder_ignores_case = [&](const std::string& folder, std::string_view a, std::string_view b) {
        const auto [da, db] = differing_middle(a, b);
        auto question = std::make_tuple(folder, std::string(da), std::string(db));
        const auto known = answers.find(question);
        if (known != answers.end()) return known->second;
        const bool answer = ignores_case(folder, std::get<1>(question), std::get<2>(question));
        answers.emplace(std::move(question), answer);
        return answer;
    };
    // Whether two different keys that fold to the same text name one file:
    // every folder where their parts differ holds those parts as one.
    const std::string stem_key = platform::file_name_key(stem + ".Perm-");
    const std::string stem_folder = folder_before(stem_key, stem_key.rfind('/') + 1);
    const auto one_file = [&](const std::string& a, const std::string& b) {
        if (!whole) return folder_ignores_case(stem_folder, a, b);
        const std::vector<std::string_view> pa = parts_of(a), pb = parts_of(b);
        if (pa.size() != pb.size()) return false;
        std::size_t start = 0;
        for (std::size_t i = 0; i < pa.size(); ++i) {
            if (pa[i] != pb[i] && !folder_ignores_case(folder_before(a, start), pa[i], pb[i])) return false;
            start += pa[i].size() + 1;
        }
        return true;
    };

    // The names taken so far, by their text as folded; and the memory they
    // and the bases take, claimed as they grow (the bases' own share is kept
    // with them once the lookup is gone).
    std::unordered_map<std::string, std::vector<std::string>> taken;
    std::size_t claimed = 0, of_bases = 0;
    const auto claim = [&](std::size_t bytes) {
        claimed += bytes;
        names.claim.claim(claimed, 1);
    };
    const auto free = [&](const std::string& base) {
        for (const char* suffix : permutation_suffixes) {
            const std::string k = key(base + suffix);
            const auto it = taken.find(platform::fold_case(k));
            if (it == taken.end()) continue;
            for (const std::string& t : it->second)
                if (t == k || one_file(t, k)) return false;
        }
        return true;
    };
    const auto take = [&](const std::string& base) {
        for (const char* suffix : permutation_suffixes) {
            std::string k = key(base + suffix);
            claim(3 * k.size() + 160);
            taken[platform::fold_case(k)].push_back(std::move(k));
        }
    };
    const auto base_of = [&](std::string_view id, const std::string& tag) {
        std::string joined = prefix + ".Perm-";
        joined += id;
        joined += tag;
        joined += "-";
        return joined.substr(joined.find_first_not_of(' '));
    };
    take(base_of("Mean", ""));
    of_bases = platform::checked_bytes(loci, sizeof(std::string));
    claim(of_bases);
    names.bases.resize(loci);
    for (std::size_t l = 0; l < loci; ++l) {
        names.bases[l] = base_of(id_of(l), "");
        claim(names.bases[l].size() + 1);
        of_bases += names.bases[l].size() + 1;
        if (free(names.bases[l]))
            take(names.bases[l]);
        else
            names.renamed.push_back(l);
    }
    for (std::size_t l : names.renamed) {
        std::string number = "_";
        number += std::to_string(l + 1);
        std::string base = base_of(id_of(l), number);
        for (int k = 2; !free(base); ++k) {
            std::string tag = number;
            tag += '_';
            tag += std::to_string(k);
            base = base_of(id_of(l), tag);
        }
        take(base);
        of_bases += base.size() - names.bases[l].size();
        names.bases[l] = base;
    }
    names.claim.claim(of_bases, 1);
    return names;
}

namespace {

// Keeps the bases of `names` in variables.permnames, with their memory.
void keep_bases(PermutationNames& names) {
    variables.permnames = std::move(names.bases);
    variables.permnames_claim = std::move(names.claim);
}

}  // namespace

void prepareresults() {
    Variables& v = variables;
    const std::string prefix(trimmed_right(v.outfilename));
    const bool permutation_files = v.numpermut > 0 && v.outpermresult == 1;
    // A prefix too long for any name ends the run before a name is built on
    // it for every locus.
    if (platform::resolve_file_name(prefix).size() > platform::longest_file_name) {
        const std::string first = permutation_files
                                      ? prefix + ".Perm-" + std::string(trimmed_right(v.locusid(1))) + "-GST"
                                      : prefix + ".LocusGST";
        platform::fatal("cannot create result file", platform::resolve_file_name(first), ENAMETOOLONG);
    }
    if (permutation_files) {
        PermutationNames names = permutation_names(prefix, platform::folder_ignores_case);
        for (std::size_t l : names.renamed) {
            std::string note = "locus " + std::to_string(l + 1) + ", ID \"" +
                               std::string(trimmed_right(v.locusid(static_cast<std::ptrdiff_t>(l + 1)))) +
                               "\": its per-permutation files would take names already used; they are named ";
            const std::string& base = names.bases[l];
            note += platform::resolve_file_name(base + permutation_suffixes[0]) + ", ";
            note += platform::resolve_file_name(base + permutation_suffixes[1]) + " and ";
            note += platform::resolve_file_name(base + permutation_suffixes[2]);
            platform::report(note);
        }
        keep_bases(names);
        // In the order they are written, so that the first name that cannot
        // be written is the one reported.
        for (const std::string& base : v.permnames)
            for (const char* suffix : permutation_suffixes) platform::add_result(base + suffix);
        for (const char* mean : mean_files) platform::add_result(prefix + mean);
    }
    platform::add_result(prefix + ".LocusGST");
    platform::add_result(prefix + ".MeanGST");
    platform::check_result_names();
}

const std::vector<std::string>& permutation_bases() {
    Variables& v = variables;
    if (v.permnames.size() != static_cast<std::size_t>(v.numloci)) {
        PermutationNames names = permutation_names(std::string(trimmed_right(v.outfilename)), platform::folder_ignores_case);
        keep_bases(names);
    }
    return v.permnames;
}
