/*
 * Converts between Unix seconds and HTTP date text, building the text by hand from a UTC breakdown
 * and leaving the reading to libcurl's date parser.
 */
#include <curl/curl.h>

#include <ctime>

#include <fmt/format.h>

#include "platform/http_date.hpp"

namespace qv::http {

std::string formatHttpDate(int64_t unixSeconds) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  // The fixed name tables are used because strftime's names follow the locale; 0 gives "Thu, 01
  // Jan 1970 00:00:00 GMT".
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kDays[tm.tm_wday], tm.tm_mday,
                     kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::optional<int64_t> parseHttpDate(std::string_view text) {
  // c_str() readers stop at the first NUL, so the rest would be silently ignored.
  if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
  std::string s(text);
  time_t t = curl_getdate(s.c_str(), nullptr);
  if (t == -1) return std::nullopt;
  return static_cast<int64_t>(t);
}

}  // namespace qv::http
