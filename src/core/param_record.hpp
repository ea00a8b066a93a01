#pragma once
// Parameter records: each RPC method declares the fields it takes, with their
// types, and the call's body is decoded into that record once, every field
// checked as it is read. A handler only ever sees a record that decoded
// whole: a wrong type or a refused name fails the call before it runs.
//
//   struct SaveParams {
//     InstanceRef Instance;
//     SaveName Folder;
//     static auto fields() {
//       return std::tuple{field("Instance", &SaveParams::Instance),
//                         field("Folder", &SaveParams::Folder)};
//     }
//   };
//
// A field type T is decoded by an overload
//   Status decodeField(const Params&, std::string_view name, const Scope&, T&)
// found by argument-dependent lookup, so other layers add their own types
// (the instance reference needs the settings as its scope).

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/params.hpp"
#include "core/single_name.hpp"

namespace qv {

template <typename Record, typename T>
struct Field {
  std::string_view name;
  T Record::*member;
};

template <typename Record, typename T>
constexpr Field<Record, T> field(std::string_view name, T Record::*member) {
  return {name, member};
}

// A method without parameters still gets an object for a body.
struct NoParams {
  static auto fields() { return std::tuple<>{}; }
};

template <typename Scope>
Status decodeField(const Params& in, std::string_view name, const Scope&, std::string& out) {
  out = QV_TRY(in.text(name));
  return {};
}

template <typename Scope>
Status decodeField(const Params& in, std::string_view name, const Scope&, bool& out) {
  out = QV_TRY(in.flag(name));
  return {};
}

template <typename Scope>
Status decodeField(const Params& in, std::string_view name, const Scope&, long long& out) {
  out = QV_TRY(in.integer(name));
  return {};
}

template <typename Scope>
Status decodeField(const Params& in, std::string_view name, const Scope&,
                   std::vector<std::string>& out) {
  out = QV_TRY(in.texts(name));
  return {};
}

// Absent reads as empty, which no name passes.
template <typename Scope, typename Rule>
Status decodeField(const Params& in, std::string_view name, const Scope&, SingleName<Rule>& out) {
  std::string given = QV_TRY(in.text(name));
  out = QV_TRY(SingleName<Rule>::check(given));
  return {};
}

// An optional field: absent or empty is none; anything else decodes as T.
template <typename Scope, typename T>
Status decodeField(const Params& in, std::string_view name, const Scope& scope,
                   std::optional<T>& out) {
  std::string given = QV_TRY(in.text(name));
  if (given.empty()) {
    out.reset();
    return {};
  }
  T value;
  QV_TRY_STATUS(decodeField(in, name, scope, value));
  out = std::move(value);
  return {};
}

// A name-value map sent as a JSON object of texts.
using TextMap = std::vector<std::pair<std::string, std::string>>;

template <typename Scope>
Status decodeField(const Params& in, std::string_view name, const Scope&, TextMap& out) {
  out = QV_TRY(in.textMap(name));
  return {};
}

// One value of a change: an absent member keeps what is stored, null removes
// it, anything else decodes as T and replaces it.
template <typename T>
struct Change {
  enum class Op { Keep, Remove, Set };
  Op op = Op::Keep;
  T value{};
};

template <typename Scope, typename T>
Status decodeField(const Params& in, std::string_view name, const Scope& scope, Change<T>& out) {
  switch (in.presence(name)) {
    case Params::Presence::Absent:
      out.op = Change<T>::Op::Keep;
      return {};
    case Params::Presence::Null:
      out.op = Change<T>::Op::Remove;
      return {};
    case Params::Presence::Given:
      break;
  }
  QV_TRY_STATUS(decodeField(in, name, scope, out.value));
  out.op = Change<T>::Op::Set;
  return {};
}

template <typename Record, typename Scope>
Result<Record> decodeRecord(const Params& in, const Scope& scope) {
  Record out{};
  Status status;
  std::apply(
      [&](const auto&... f) {
        ((status = status ? decodeField(in, f.name, scope, out.*(f.member)) : status), ...);
      },
      Record::fields());
  if (!status) return fail(std::move(status).error());
  return out;
}

template <typename Record, typename Scope>
Result<Record> decodeParams(std::string_view body, const Scope& scope) {
  Params in = QV_TRY(Params::parse(body));
  return decodeRecord<Record>(in, scope);
}

}  // namespace qv
