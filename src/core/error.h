#pragma once
// One small error type for the whole program.
//
// A fixed error is a single shared `ErrorKind` object with a short English
// name for the diagnostic log; the sentence the user reads is looked up by
// the kind, not carried by it. Errors made from it keep a pointer to that
// object, so identity survives wrapping: a wrapped HEIF refusal still answers
// is(errHEIFUnsafe) while its own text carries the detail for diagnosis.
// Ad-hoc errors (operating-system failures while saving) carry only a text.
#include <memory>
#include <string>
#include <string_view>

namespace brisdal {

struct ErrorKind {
    std::string_view name;
};

class [[nodiscard]] Error {
public:
    Error() = default;  // no error

    static Error of(const ErrorKind& kind) { return Error(&kind, nullptr); }
    static Error msg(std::string text) { return Error(nullptr, std::make_shared<const std::string>(std::move(text))); }
    // Keeps the identity of `inner` and replaces the text by `detail`, in which
    // every "%w" stands for the inner text.
    static Error wrap(const Error& inner, std::string_view detail);

    bool ok() const { return kind_ == nullptr && text_ == nullptr; }
    bool failed() const { return !ok(); }
    bool is(const ErrorKind& kind) const { return kind_ == &kind; }
    const ErrorKind* kind() const { return kind_; }

    // The full text for the log: the kind's name, or the wrapped detail.
    std::string text() const;

private:
    Error(const ErrorKind* k, std::shared_ptr<const std::string> t) : kind_(k), text_(std::move(t)) {}
    const ErrorKind* kind_ = nullptr;
    std::shared_ptr<const std::string> text_;
};

// The text of an error for a diagnostic record, or the marker for no error.
inline constexpr const char* noValue = "<none>";
std::string vtext(const Error& e);

}  // namespace brisdal
