#include "updater/rfc3339.h"
#include "updater/text.h"

namespace hm::updater {
namespace {

class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}
  bool done() const { return i_ == s_.size(); }
  char peek() const { return done() ? '\0' : s_[i_]; }
  bool eat(char c) {
    if (peek() != c) return false;
    ++i_;
    return true;
  }
  bool eat_any(std::string_view set) {
    if (done() || set.find(s_[i_]) == std::string_view::npos) return false;
    ++i_;
    return true;
  }
  // Exactly `n` digits.
  bool number(int n, int& out) {
    out = 0;
    for (int k = 0; k < n; ++k) {
      const char c = peek();
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
      ++i_;
    }
    return true;
  }
  std::string digits() {
    std::string d;
    while (peek() >= '0' && peek() <= '9') d.push_back(s_[i_++]);
    return d;
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int days_in_month(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : days[m - 1];
}

std::string two(int v) {
  return std::string(1, static_cast<char>('0' + v / 10)) + static_cast<char>('0' + v % 10);
}

}  // namespace

Result<std::string> normalize_rfc3339(std::string_view text) {
  const auto fail = [&] { return err(cat("invalid RFC 3339 date-time `", text, "`")); };
  Cursor c(text);
  int year, month, day, hour, minute, second;
  if (!c.number(4, year) || !c.eat('-') || !c.number(2, month) || !c.eat('-') || !c.number(2, day))
    return fail();
  if (!c.eat_any("Tt") || !c.number(2, hour) || !c.eat(':') || !c.number(2, minute) || !c.eat(':') ||
      !c.number(2, second)) {
    return fail();
  }
  std::string fraction;
  if (c.eat('.')) {
    fraction = c.digits();
    if (fraction.empty()) return fail();
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  }
  std::string offset;
  if (c.eat_any("Zz")) {
    offset = "Z";
  } else {
    const char sign = c.peek();
    int oh, om;
    if (!c.eat_any("+-") || !c.number(2, oh) || !c.eat(':') || !c.number(2, om) || oh > 23 || om > 59)
      return fail();
    offset = oh == 0 && om == 0 ? "Z" : cat(std::string(1, sign), two(oh), ":", two(om));
  }
  if (!c.done()) return fail();
  // Second 60 is a leap second, which the grammar allows.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
      second > 60) {
    return fail();
  }
  std::string out = std::to_string(year);
  out.insert(0, 4 - out.size(), '0');
  out += cat("-", two(month), "-", two(day), "T", two(hour), ":", two(minute), ":", two(second));
  if (!fraction.empty()) out += cat(".", fraction);
  return out + offset;
}

}  // namespace hm::updater
