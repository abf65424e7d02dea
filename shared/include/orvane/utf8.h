// UTF-8 texts: measuring and cutting them at code point boundaries,
// trimming, repairing, a form that is safe to write into a log, and names
// that show as what they hold.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane {

// Whether a byte continues a multi-byte sequence (10xxxxxx).
inline bool is_utf8_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Decodes the code point at s[i] and advances i. An invalid sequence gives
// U+FFFD and skips its maximal valid prefix (at least one byte), the way
// common decoders replace errors.
char32_t utf8_next(std::string_view s, std::size_t& i);

// Number of Unicode code points in a UTF-8 text (for MAX_CLIP).
std::size_t utf8_length(std::string_view text);

// The first `n` code points of a UTF-8 text, cut at a code point boundary.
std::string utf8_prefix(std::string_view text, std::size_t n);

// The text without Unicode white space (blanks, line ends, no-break and
// ideographic spaces...) at either end.
std::string utf8_trim(std::string_view text);

// Decodes UTF-8, replacing invalid sequences with U+FFFD.
std::string utf8_sanitize(std::string_view bytes);

// Control characters become "?", so that text from outside cannot start
// lines of its own in a log.
std::string log_safe(std::string_view text);

// A name from the other side as it may be stored and shown: control
// characters (C0, DEL, C1) become "_", and the bidirectional controls
// (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069) are
// removed, so that "\u202Etxt.exe" is "txt.exe" and not a name that reads
// "exe.txt". Everything else, broken sequences too, is kept byte for byte.
std::string printable_name(std::string_view name);

}  // namespace orvane
