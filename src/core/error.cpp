/*
 * Builds error values and searches their chains of causes. The factories fill in text and kind;
 * the wrapping ones move the cause into a shared, immutable node, so copies of an error share one
 * chain, which is() and httpStatus() walk from the outside in.
 */
#include "core/error.hpp"

#include <cstring>

namespace qv {

Error Error::msg(std::string text) { return Error(std::move(text), ErrorKind::Plain, 0, nullptr); }

Error Error::cancelled() { return Error("context canceled", ErrorKind::Cancelled, 0, nullptr); }

Error Error::deadlineExceeded() {
  return Error("context deadline exceeded", ErrorKind::DeadlineExceeded, 0, nullptr);
}

Error Error::httpStatus(int status, std::string text) {
  return Error(std::move(text), ErrorKind::HttpStatus, status, nullptr);
}

Error Error::notFound(std::string text) {
  return Error(std::move(text), ErrorKind::NotFound, 0, nullptr);
}

Error Error::timeout(std::string text) {
  return Error(std::move(text), ErrorKind::Timeout, 0, nullptr);
}

Error Error::ofKind(ErrorKind kind, std::string text) {
  return Error(std::move(text), kind, 0, nullptr);
}

Error Error::ofKind(ErrorKind kind, std::string text, Error cause) {
  return Error(std::move(text), kind, 0, std::make_shared<const Error>(std::move(cause)));
}

Error Error::fromErrno(int err, std::string_view what) {
  std::string text(what);
  text += ": ";
  text += std::strerror(err);
  // Only ENOENT gets a kind of its own, so isNotFound() works on it; other values differ by text
  // alone.
  return Error(std::move(text), err == ENOENT ? ErrorKind::NotFound : ErrorKind::Plain, 0, nullptr);
}

Error Error::wrap(std::string_view prefix, Error cause) {
  // The text is copied before the cause is moved away below. The result is Plain: after wrapping
  // cancelled(), kind() says Plain while isCancelled() still finds the cause.
  std::string text(prefix);
  text += cause.text_;
  return Error(std::move(text), ErrorKind::Plain, 0,
               std::make_shared<const Error>(std::move(cause)));
}

Error Error::wrapSilently(std::string text, Error cause) {
  return Error(std::move(text), ErrorKind::Plain, 0,
               std::make_shared<const Error>(std::move(cause)));
}

bool Error::is(ErrorKind kind) const {
  for (const Error* e = this; e; e = e->cause_.get()) {
    if (e->kind_ == kind) return true;
  }
  return false;
}

int Error::httpStatus() const {
  for (const Error* e = this; e; e = e->cause_.get()) {
    // The outermost status wins when several are chained.
    if (e->kind_ == ErrorKind::HttpStatus) return e->status_;
  }
  return 0;
}

}  // namespace qv
