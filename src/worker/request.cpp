#include "worker/request.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>
#include <optional>

#include "common/ascii.h"
#include "common/errors.h"
#include "worker/decimal_text.h"
#include "worker/in_place_text.h"

namespace worker {
namespace {

using common::InvalidArgument;
using common::InvalidRequest;
using common::MissingMember;
using common::ParseError;

using common::is_space;

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

[[noreturn]] void not_convertible(std::string_view name, std::string_view what) {
  throw InvalidArgument(std::string(name) + " must be " + std::string(what));
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::int64_t parse_whole_text(std::string_view text, std::string_view name) {
  std::string_view s = trim(text);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || !is_digit(s.front())) not_convertible(name, "a whole number");
  std::uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  if (end != s.data() + s.size()) not_convertible(name, "a whole number");
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  if (ec == std::errc::result_out_of_range || magnitude > limit)
    throw InvalidArgument(std::string(name) + " is out of range");
  return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

double parse_real_text(std::string_view text, std::string_view name) {
  std::string_view s = trim(text);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // The grammar keeps out "inf", "nan", hex and a second sign.
  const DecimalValue decimal = parse_decimal(s);
  if (decimal.status == DecimalValue::Status::not_decimal) not_convertible(name, "a number");
  if (decimal.status == DecimalValue::Status::out_of_range)
    throw InvalidArgument(std::string(name) + " is out of range");
  const double value = decimal.value;
  return negative ? -value : value;
}

const Json& required(const Json& request, std::string_view name) {
  const Json* value = find_member(request, name);
  if (value == nullptr) throw MissingMember(std::string(name));
  return *value;
}

const std::string& as_text(const Json& value, std::string_view name) {
  if (!value.is_string()) not_convertible(name, "text");
  return value.get_ref<const std::string&>();
}

}  // namespace

// The variables of an "env" object, gathered beside the parsed value rather
// than in it: the parser looks through an object's members each time a
// value nested in it ends, which for an object of many members would take
// time quadratic in the length of the line. Containers are kept as empty
// ones of their kind (enough to see that a value is not text).
struct EnvCapture {
  bool object = false;  // the last "env" member holds an object
  Json variables = Json::object();
  std::string name;  // of the value that comes next

  void restart() {
    object = false;
    variables = Json::object();
  }
  void store(Json value) {
    // The later of two equal names counts, as for members.
    if (variables.size() <= kMaxEnvVariables || variables.contains(name)) variables[name] = std::move(value);
  }
};

// What a parse keeps beside the value it builds: the member filter it was
// handed and the "env" variables.
struct ParseState {
  MemberFilter keep;
  EnvCapture env;
};

// Keeps of a request only what an action may read: the members `keep`
// accepts, and of nested values only a bounded part of "action" (for its
// error message) and the variables of "env" (beside it). A line of any
// length then costs memory in proportion to what is kept, not to the many
// small values it may hold.
class RequestFilter {
 public:
  explicit RequestFilter(ParseState& state) : state_(&state) {}

  bool operator()(int depth, Json::parse_event_t event, Json& parsed) {
    using Event = Json::parse_event_t;
    if (event == Event::object_end || event == Event::array_end) return true;
    if (depth == 0) {
      top_is_object_ = event == Event::object_start;
      return true;
    }
    if (!top_is_object_) return false;  // the request fails by its type alone
    if (depth == 1 && event == Event::key) {
      const auto& name = parsed.get_ref<const std::string&>();
      in_action_ = name == "action";
      in_env_ = name == "env";
      if (in_env_) state_->env.restart();
      member_kept_ = in_action_ || state_->keep(name);
      return member_kept_;
    }
    if (depth == 1) {
      if (in_env_) state_->env.object = event == Event::object_start;
      return member_kept_;
    }
    if (in_env_) return depth == 2 && state_->env.object ? take_variable(event, parsed) : false;
    return in_action_ && nested_budget_-- > 0;
  }

 private:
  // Always false: the variable goes to the capture, not into the object.
  bool take_variable(Json::parse_event_t event, Json& parsed) {
    using Event = Json::parse_event_t;
    if (event == Event::key) {
      state_->env.name = parsed.get<std::string>();
    } else if (event == Event::object_start) {
      state_->env.store(Json::object());
    } else if (event == Event::array_start) {
      state_->env.store(Json::array());
    } else {
      state_->env.store(std::move(parsed));
    }
    return false;
  }

  ParseState* state_;
  bool top_is_object_ = false;
  bool member_kept_ = false;
  bool in_action_ = false;
  bool in_env_ = false;
  int nested_budget_ = 1024;
};
// The JSON reader keeps its callback in a std::function, which holds one of
// 16 bytes or less without allocating: a larger filter would cost an
// allocation, and copies, for every request line.
static_assert(sizeof(RequestFilter) <= 16);

namespace {

// The requests a controller sends most, {"action": "name"} with nothing
// else, built without the general reader (a few hundred instructions
// instead of several thousand); every other line goes through it.
std::optional<Json> parse_bare_action(std::string_view line) {
  constexpr std::string_view kHead = "{\"action\":", kTail = "\"}";
  if (!line.starts_with(kHead)) return std::nullopt;
  line.remove_prefix(kHead.size());
  if (line.starts_with(' ')) line.remove_prefix(1);
  if (line.size() < 1 + kTail.size() || line.front() != '"' || !line.ends_with(kTail)) return std::nullopt;
  const std::string_view name = line.substr(1, line.size() - 1 - kTail.size());
  const auto plain = [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; };
  if (name.empty() || !std::all_of(name.begin(), name.end(), plain)) return std::nullopt;
  Json value = Json::object();
  value.emplace("action", std::string(name));
  return value;
}

// The characters of a line with one part of it, a long text's token, read
// as the empty text "".
class SplicedLine {
 public:
  SplicedLine(std::string_view line, std::size_t cut_begin, std::size_t cut_end)
      : line_(line), cut_begin_(cut_begin), cut_end_(cut_end) {}

  struct Iterator {
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = char;

    const SplicedLine* spliced;
    std::size_t at;
    char operator*() const { return spliced->at(at); }
    Iterator& operator++() {
      ++at;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++at;
      return before;
    }
    bool operator==(const Iterator& other) const { return at == other.at; }
  };

  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, line_.size() - (cut_end_ - cut_begin_) + 2}; }

  // Where the JSON reader's (one-based) byte count lies in the line itself.
  std::size_t line_byte(std::size_t byte) const {
    return byte > cut_begin_ + 2 ? byte + cut_end_ - cut_begin_ - 2 : byte;
  }

 private:
  char at(std::size_t i) const {
    if (i < cut_begin_) return line_[i];
    if (i < cut_begin_ + 2) return '"';
    return line_[i - cut_begin_ - 2 + cut_end_];
  }

  std::string_view line_;
  std::size_t cut_begin_, cut_end_;
};

// The common part of both parse_request forms; `line_byte` maps the JSON
// reader's byte count to the line's.
template <typename Iterator, typename LineByte>
Json parse_object(Iterator first, Iterator last, MemberFilter keep, LineByte line_byte) {
  Json value;
  ParseState state{keep, {}};
  try {
    value = Json::parse(first, last, RequestFilter(state));
  } catch (const Json::parse_error& e) {
    // The library's own message quotes the input near the error; say only where.
    throw ParseError("invalid JSON at byte " + std::to_string(line_byte(e.byte)));
  } catch (const Json::exception&) {
    throw ParseError("number out of range");
  }
  if (!value.is_object()) throw InvalidRequest(std::string("request must be a JSON object, not ") + value.type_name());
  if (state.env.object) value["env"] = std::move(state.env.variables);
  return value;
}

void check_no_nul(std::string_view line) {
  // The JSON reader stops at a NUL as if the text ended there.
  if (const auto nul = line.find('\0'); nul != std::string_view::npos)
    throw ParseError("invalid JSON at byte " + std::to_string(nul + 1));
}

}  // namespace

Json parse_request(std::string_view line, MemberFilter keep) {
  if (auto bare = parse_bare_action(line)) return std::move(*bare);
  check_no_nul(line);
  return parse_object(line.begin(), line.end(), keep, [](std::size_t byte) { return byte; });
}

Json parse_request(std::span<char> line, MemberFilter keep, std::optional<std::string_view>& data) {
  const std::string_view text(line.data(), line.size());
  data.reset();
  // A line shorter than a long text holds none: the ordinary path, once.
  if (text.size() < kLongText) return parse_request(text, keep);
  check_no_nul(text);
  const auto taken = take_text_member(line, "data", kLongText);
  if (!taken) return parse_object(text.begin(), text.end(), keep, [](std::size_t byte) { return byte; });
  const SplicedLine spliced(text, taken->token_begin, taken->token_end);
  Json value =
      parse_object(spliced.begin(), spliced.end(), keep, [&](std::size_t byte) { return spliced.line_byte(byte); });
  data = taken->text;
  return value;
}

const Json* find_member(const Json& request, std::string_view name) {
  const auto it = request.find(name);
  return it == request.end() ? nullptr : &*it;
}

std::int64_t to_whole_number(const Json& value, std::string_view name) {
  switch (value.type()) {
    case Json::value_t::number_integer: return value.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
      const auto u = value.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        throw InvalidArgument(std::string(name) + " is out of range");
      return static_cast<std::int64_t>(u);
    }
    case Json::value_t::number_float: {
      const double cut = std::trunc(value.get<double>());
      // 2^63 is exactly representable; everything in [-2^63, 2^63) fits.
      if (!(cut >= -9223372036854775808.0 && cut < 9223372036854775808.0))
        throw InvalidArgument(std::string(name) + " is out of range");
      return static_cast<std::int64_t>(cut);
    }
    case Json::value_t::string: return parse_whole_text(value.get_ref<const std::string&>(), name);
    default: not_convertible(name, "a whole number");
  }
}

double to_real_number(const Json& value, std::string_view name) {
  switch (value.type()) {
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return value.get<double>();
    case Json::value_t::string: return parse_real_text(value.get_ref<const std::string&>(), name);
    default: not_convertible(name, "a number");
  }
}

const std::string& text_member(const Json& request, std::string_view name) {
  return as_text(required(request, name), name);
}

std::int64_t whole_member(const Json& request, std::string_view name) {
  return to_whole_number(required(request, name), name);
}

double real_member(const Json& request, std::string_view name) { return to_real_number(required(request, name), name); }

std::string_view text_member(const Json& request, std::string_view name, std::string_view fallback) {
  const Json* value = find_member(request, name);
  return value == nullptr ? fallback : std::string_view(as_text(*value, name));
}

std::int64_t whole_member(const Json& request, std::string_view name, std::int64_t fallback) {
  const Json* value = find_member(request, name);
  return value == nullptr ? fallback : to_whole_number(*value, name);
}

double real_member(const Json& request, std::string_view name, double fallback) {
  const Json* value = find_member(request, name);
  return value == nullptr ? fallback : to_real_number(*value, name);
}

const std::string& c_text_member(const Json& request, std::string_view name) {
  const std::string& text = text_member(request, name);
  if (text.find('\0') != std::string::npos)
    throw InvalidArgument(std::string(name) + " must not contain a NUL character");
  return text;
}

}  // namespace worker
