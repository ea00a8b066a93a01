#pragma once
// Errors travel as values. An Error carries the text a player reads (Simplified
// Chinese, with the wrapped cause's text appended after a full-width colon) and
// keeps the cause itself, so callers can still ask whether somewhere down the
// chain the failure was a cancellation or a particular HTTP status.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace qv {

enum class ErrorKind {
  Plain,
  Cancelled,         // the operation's context was cancelled
  DeadlineExceeded,  // the operation's context ran out of time
  HttpStatus,        // a server answered with an unwanted status; see httpStatus()
  NotFound,          // a file or folder does not exist
  Timeout,           // a network step (connect, TLS, response headers) took too long
  // Download faults; the transfer engine chooses its next step by them.
  Verify,     // the received data does not match the expected size or SHA-1
  Stalled,    // no data arrived for too long
  TooSlow,    // the average speed stayed too low
  NoRange,    // a request for a byte range was answered with the whole file
  LocalFile,  // received data could not be written on this machine
};

class [[nodiscard]] Error {
 public:
  Error() = default;

  // A leaf error with its own text.
  static Error msg(std::string text);
  static Error cancelled();
  static Error deadlineExceeded();
  static Error httpStatus(int status, std::string text);
  static Error notFound(std::string text);
  static Error timeout(std::string text);
  // A leaf of the given kind; with a cause, the cause is kept (not appended).
  static Error ofKind(ErrorKind kind, std::string text);
  static Error ofKind(ErrorKind kind, std::string text, Error cause);
  // An error from an errno value, prefixed with what was being done ("open /x").
  static Error fromErrno(int err, std::string_view what);

  // Wraps a cause: the text becomes prefix + cause text, as in "下载失败：" + cause.
  static Error wrap(std::string_view prefix, Error cause);
  // Wraps a cause under a text of the caller's own making (the cause's text is
  // not appended); the chain still answers isCancelled() and friends.
  static Error wrapSilently(std::string text, Error cause);

  const std::string& text() const { return text_; }
  ErrorKind kind() const { return kind_; }
  const Error* cause() const { return cause_.get(); }

  // Queries that look through the whole chain of causes.
  bool is(ErrorKind kind) const;
  bool isCancelled() const { return is(ErrorKind::Cancelled) || is(ErrorKind::DeadlineExceeded); }
  bool isNotFound() const { return is(ErrorKind::NotFound); }
  // A network time-out of its own or a context that ran out of time.
  bool isTimeout() const { return is(ErrorKind::Timeout) || is(ErrorKind::DeadlineExceeded); }
  // The first HTTP status found in the chain, or 0.
  int httpStatus() const;
  bool hasHttpStatus(int status) const { return httpStatus() == status; }

 private:
  Error(std::string text, ErrorKind kind, int status, std::shared_ptr<const Error> cause)
      : text_(std::move(text)), kind_(kind), status_(status), cause_(std::move(cause)) {}

  std::string text_;
  ErrorKind kind_ = ErrorKind::Plain;
  int status_ = 0;
  std::shared_ptr<const Error> cause_;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> fail(std::string text) {
  return std::unexpected<Error>(Error::msg(std::move(text)));
}

}  // namespace qv

// A try inside another's expression (or inside a lambda there) declares its
// own result beside the outer one; that shadowing is intended.
#define QV_TRY_QUIET_SHADOW_BEGIN \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wshadow\"")
#define QV_TRY_QUIET_SHADOW_END _Pragma("GCC diagnostic pop")

// Propagates the error of an expression of type Result<T> or Status; evaluates to
// the value otherwise (GCC statement expression).
#define QV_TRY(expr)                                                                \
  ({                                                                                \
    QV_TRY_QUIET_SHADOW_BEGIN                                                       \
    auto&& qv_try_result_ = (expr);                                                 \
    QV_TRY_QUIET_SHADOW_END                                                         \
    if (!qv_try_result_) return std::unexpected(std::move(qv_try_result_).error()); \
    std::move(qv_try_result_).value();                                              \
  })

// For Status expressions whose value is void.
#define QV_TRY_STATUS(expr)                                                         \
  do {                                                                              \
    QV_TRY_QUIET_SHADOW_BEGIN                                                       \
    auto&& qv_try_status_ = (expr);                                                 \
    QV_TRY_QUIET_SHADOW_END                                                         \
    if (!qv_try_status_) return std::unexpected(std::move(qv_try_status_).error()); \
  } while (0)
