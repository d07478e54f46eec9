/*
 * Turns errors into log text: wrap swaps in a detail with each "%w" replaced by the inner text
 * while keeping the kind, so identity checks still match; text falls back to the kind's name.
 */
#include "core/error.h"

namespace brisdal {

Error Error::wrap(const Error& inner, std::string_view detail) {
    std::string innerText = inner.text();
    std::string out;
    out.reserve(detail.size() + innerText.size());
    for (size_t i = 0; i < detail.size(); ++i) {
        // A "%" not followed by "w" is copied as it is: "x %w" over inner "bad" gives "x bad".
        if (detail[i] == '%' && i + 1 < detail.size() && detail[i + 1] == 'w') {
            out += innerText;
            ++i;
        } else {
            out += detail[i];
        }
    }
    return Error(inner.kind_, std::make_shared<const std::string>(std::move(out)));
}

std::string Error::text() const {
    if (text_) return *text_;
    if (kind_) return std::string(kind_->name);
    return {};
}

std::string vtext(const Error& e) { return e.ok() ? std::string(noValue) : e.text(); }

}  // namespace brisdal
