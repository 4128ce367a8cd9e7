// Names compared "without regard to case" (accounts, domains, host names, switches,
// paths, registry keys), as the system's home platform compares them: Unicode simple case
// folding (one code point to one, the common and simple mappings) over UTF-8 text, so
// "MÜLLER" and "müller" are the same name in any locale.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The simple case folding of one code point; the code point itself when it has none.
[[nodiscard]] char32_t FoldCase(char32_t c);
// `text` with every character folded. Bytes that are not well-formed UTF-8 stay as they are.
[[nodiscard]] std::string FoldCase(std::string_view text);
// True when the two texts are the same once folded; bytes that are not well-formed UTF-8
// only match the same bytes.
[[nodiscard]] bool EqualsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace platform
