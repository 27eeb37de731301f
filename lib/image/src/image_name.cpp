/*
 * Works out image file names from text alone, without looking at the disk. find_extension decides
 * what counts as an extension, and the functions that split a name or derive its data file go
 * through it. header_search turns a name into a base and flags, from which
 * HeaderSearch::header_names later lists the headers to try in order. header_names_sharing_base
 * stands apart, with its own list of lower-case extensions.
 */
#include "image/image_name.h"

#include <cctype>
#include <cstring>

namespace {

bool ends_with(const std::string& text, const std::string& tail) {
    // The size is tested first, since the unsigned subtraction would wrap for a text shorter than
    // the tail.
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool is_mixed_case(const std::string& text) {
    bool lower = false, upper = false;
    for (const char c : text) {
        lower = lower || std::islower(static_cast<unsigned char>(c));
        upper = upper || std::isupper(static_cast<unsigned char>(c));
    }
    return lower && upper;
}

bool is_upper_case(const std::string& text) {
    bool upper = false;
    for (const char c : text) {
        if (std::islower(static_cast<unsigned char>(c))) return false;
        upper = upper || std::isupper(static_cast<unsigned char>(c));
    }
    // A text without letters is not upper case: at least one capital must have been seen.
    return upper;
}

std::string lower_case(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The last `length` characters of `name` when, in lower case, they are one of `extensions`.
std::optional<std::string> tail_among(const std::string& name, std::size_t length,
                                      std::initializer_list<const char*> extensions) {
    if (name.size() < length) return std::nullopt;
    const std::string tail = name.substr(name.size() - length);
    const std::string lower = lower_case(tail);
    for (const char* extension : extensions) {
        if (lower == extension) return tail;
    }
    return std::nullopt;
}

// The extension as nifticlib's nifti_find_file_extension finds it, with the line it prints when
// the extension is in mixed case. The plain forms are looked at first, but no plain form ends a
// compressed name.
struct FoundExtension {
    std::optional<std::string> extension;
    std::optional<std::string> note;
};

FoundExtension find_extension(const std::string& name) {
    std::optional<std::string> tail = tail_among(name, 4, {".nii", ".hdr", ".img", ".nia"});
    if (!tail) tail = tail_among(name, 7, {".nii.gz", ".hdr.gz", ".img.gz"});
    if (!tail) return {};
    // Case is judged over the whole tail, so "a.nii.GZ" is refused as well as "a.Nii"; "a.NII.GZ"
    // passes and keeps its capitals.
    if (is_mixed_case(*tail))
        return {std::nullopt, "** mixed case extension '" + *tail + "' is not valid"};
    return {tail, std::nullopt};
}

}  // namespace

std::optional<std::string> image_extension(const std::string& name) {
    return find_extension(name).extension;
}

std::string without_image_extension(const std::string& name) {
    const std::optional<std::string> extension = image_extension(name);
    return extension ? name.substr(0, name.size() - extension->size()) : name;
}

bool is_compressed_name(const std::string& name) {
    return ends_with(name, ".gz") || ends_with(name, ".GZ");
}

bool is_minc_name(const std::string& name) {
    return ends_with(name, ".mnc") || ends_with(name, ".mnc.gz");
}

HeaderSearch header_search(const std::string& name) {
    HeaderSearch search;
    if (name.empty()) return search;
    // nifticlib looks for the extension once to check the name, once for its base and once for
    // the extension itself, and says each time what it finds wrong with it.
    const FoundExtension found = find_extension(name);
    if (found.note) search.notes.push_back(*found.note);
    // A name that is all extension, such as ".nii", leaves without `valid` being set here. One in
    // mixed case, such as ".Nii", has no extension by now and goes on.
    if (found.extension && found.extension->size() == name.size()) {
        search.notes.push_back("-- no prefix for filename '" + name + "'");
        return search;
    }
    // With the note pushed above, a mixed-case extension is reported three times.
    if (found.note) search.notes.insert(search.notes.end(), 2, *found.note);
    search.valid = true;
    // Without an accepted extension the base is the entire name, so "a.Nii" is searched for as
    // "a.Nii.nii" and so on.
    search.base = without_image_extension(name);
    if (found.extension) {
        search.given = name;
        search.upper_case = is_upper_case(*found.extension);
        // Only the first four characters are compared, so that ".img.gz" counts as data too.
        search.given_is_data = found.extension->compare(0, 4, ".img") == 0 ||
                               found.extension->compare(0, 4, ".IMG") == 0;
    }
    return search;
}

std::vector<std::string> HeaderSearch::header_names(bool data_file_found) const {
    const char* const lower[2] = {".hdr", ".nii"};
    const char* const upper[2] = {".HDR", ".NII"};
    const char* const* extensions = upper_case ? upper : lower;
    const std::string gzip = upper_case ? ".GZ" : ".gz";
    // A data file's header is looked for as a pair's first, any other name's as a single file.
    const int first = data_file_found ? 0 : 1;
    std::vector<std::string> names;
    // For base "a" with a data file found this gives a.hdr, a.hdr.gz, a.nii, a.nii.gz; without
    // one, the two .nii names come first.
    for (const int k : {first, 1 - first}) {
        const std::string plain = base + extensions[k];
        names.push_back(plain);
        names.push_back(plain + gzip);
    }
    return names;
}

std::string data_file_name(const std::string& header_name) {
    std::string name = header_name;
    const std::optional<std::string> extension = image_extension(name);
    const bool upper = extension && is_upper_case(*extension);
    if (!extension) {
        name += ".nii";
    } else if (extension->compare(0, 4, ".hdr") == 0 || extension->compare(0, 4, ".HDR") == 0) {
        // Replacing just four characters keeps a compressed ending: "a.HDR.GZ" becomes "a.IMG.GZ".
        name.replace(name.size() - extension->size(), 4, upper ? ".IMG" : ".img");
    }
    const std::string gzip = upper ? ".GZ" : ".gz";
    // A name ending in ".gz" with no image extension gets the ending again after the added one:
    // "a.gz" becomes "a.gz.nii", then "a.gz.nii.gz".
    if (is_compressed_name(header_name) && (!extension || name.find(gzip) == std::string::npos)) {
        name += gzip;
    }
    return name;
}

std::vector<std::string> header_names_sharing_base(const std::string& name) {
    std::string base = name;
    for (const char* extension : {".nii.gz", ".hdr.gz", ".img.gz", ".nii", ".hdr", ".img"}) {
        // The match is case-sensitive, and at most one extension is removed; a name that matches
        // none is its own base.
        if (ends_with(name, extension)) {
            base = name.substr(0, name.size() - std::strlen(extension));
            break;
        }
    }
    std::vector<std::string> names;
    for (const char* extension : {".nii", ".nii.gz", ".hdr", ".hdr.gz"})
        names.push_back(base + extension);
    return names;
}
