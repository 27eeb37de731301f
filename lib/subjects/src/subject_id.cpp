/*
 * Takes a subject's ID from an image path by one of three rules, and finds or escapes bytes that
 * are not UTF-8. subject_id_by picks the rule: the sub- and ses- labels anywhere in the path, the
 * image's folder, or its file name. An empty ID means that the rule found none, and why_none then
 * holds the end of a sentence about the image. The two UTF-8 functions step through text with the
 * same helper, so they agree on which bytes are invalid.
 */
#include "subjects/subject_id.h"

#include <vector>

#include "image/image_name.h"

namespace {

// Keeps empty parts, so "/a//b" gives "", "a", "" and "b". Even an empty text gives one part,
// which is why callers may use back() and pop_back() without a check.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

bool is_label(const std::string& text) {
    if (text.empty()) return false;
    for (const char c : text) {
        // Compared as ASCII ranges, so the locale has no effect and a byte of a non-ASCII letter
        // is refused.
        const bool alphanumeric =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alphanumeric) return false;
    }
    return true;
}

// Takes the label of entity `key` ("sub-") from `entity` into `label`; false when `entity`
// gives another label than one found before, which `clash` then names.
bool take_entity(const std::string& entity, const std::string& key, std::string& label,
                 std::string& clash) {
    if (entity.compare(0, key.size(), key) != 0) return true;
    const std::string found = entity.substr(key.size());
    // An entity whose rest is no plain label, such as "sub-" or "sub-a.b", is passed over rather
    // than refused.
    if (!is_label(found)) return true;
    // The same label may come again, as in sub-01/ses-1/sub-01_ses-1_FA; only a different one is a
    // clash.
    if (!label.empty() && label != found) {
        clash = key + label + " and " + key + found;
        return false;
    }
    label = found;
    return true;
}

std::string bids_id(const std::string& path, std::string& why_none) {
    std::vector<std::string> components = split(path, '/');
    // The extension has to go before the split: its dot would make is_label refuse the label of a
    // name that ends in one.
    components.back() = without_image_extension(components.back());
    std::string subject;
    std::string session;
    for (const std::string& component : components) {
        for (const std::string& entity : split(component, '_')) {
            std::string clash;
            // subject and session live across all components, so a folder and the file name are
            // checked against each other.
            if (!take_entity(entity, "sub-", subject, clash) ||
                !take_entity(entity, "ses-", session, clash)) {
                why_none = "names two: " + clash;
                return "";
            }
        }
    }
    if (subject.empty()) {
        why_none = "has no sub-<label> in its path to take its ID from";
        return "";
    }
    return "sub-" + subject + (session.empty() ? "" : "_ses-" + session);
}

// For "/data/s1//FA.nii.gz" the parts are "", "data", "s1", "" and the file name; dropping the
// file name and then the empty part at the end leaves "s1". A bare file name or an image in the
// root folder leaves no part at all.
std::string folder_id(const std::string& path, std::string& why_none) {
    std::vector<std::string> components = split(path, '/');
    components.pop_back();
    while (!components.empty() && components.back().empty()) components.pop_back();
    if (components.empty() || components.back() == "." || components.back() == "..") {
        why_none = "has no folder in its path to take its ID from";
        return "";
    }
    return components.back();
}

// The length of the valid UTF-8 sequence at `at` in `text`, or 0 when none begins there.
std::size_t utf8_sequence_at(const std::string& text, std::size_t at) {
    // char may be signed, and a byte from 0x80 up would then compare as negative.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80;  // the range of the second byte, narrower after some leads
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
        // Continuation bytes (0x80 to 0xBF), the leads 0xC0 and 0xC1, which could only begin
        // overlong forms, and those above 0xF4 begin no sequence.
        return 0;
    }
    // Has to come before the bytes after the lead are read, as a sequence may be cut off by the
    // end of the text.
    if (at + length > text.size()) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if (byte(at + k) < 0x80 || byte(at + k) > 0xBF) return 0;
    }
    return length;
}

}  // namespace

std::string::size_type invalid_utf8_at(const std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = utf8_sequence_at(text, at);
        if (length == 0) return at;
        at += length;
    }
    return std::string::npos;
}

std::string utf8_shown(const std::string& text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string shown;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = utf8_sequence_at(text, at);
        if (length > 0) {
            shown.append(text, at, length);
            at += length;
            continue;
        }
        // Only this one byte is escaped and the scan goes on at the next, so the bytes 41 E9 42
        // are shown as A\xE9B.
        const auto byte = static_cast<unsigned char>(text[at++]);
        shown += "\\x";
        shown += digits[byte >> 4];
        shown += digits[byte & 0xF];
    }
    return shown;
}

std::string subject_id(const std::string& image_path) {
    const std::string::size_type slash = image_path.rfind('/');
    return without_image_extension(slash == std::string::npos ? image_path
                                                              : image_path.substr(slash + 1));
}

std::string subject_id_by(IdRule rule, const std::string& image_path, std::string& why_none) {
    switch (rule) {
        case IdRule::bids:
            return bids_id(image_path, why_none);
        case IdRule::folder:
            return folder_id(image_path, why_none);
        case IdRule::name:
            break;
    }
    const std::string id = subject_id(image_path);
    // A path that ends in '/' has nothing after its last slash.
    if (id.empty()) why_none = "has no file name to take its ID from";
    return id;
}
