// Reading a loader is a pattern search over its Ruby tokens. Nothing here has to understand
// Ruby fully: whatever is not one of the few plain forms is "unknown", which is the honest
// answer for a value only running the file would give.
#include "environment/extension_loader.h"

#include "environment/ruby_lexer.h"
#include "platform/text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>

namespace tarn {

namespace {

using ruby::is_keyword_before_expression;
using ruby::Token;
using ruby::TokenKind;

bool is_punct(const Token &token, std::string_view text) {
  return token.kind == TokenKind::Punct && token.text == text;
}

bool is_word(const Token &token, std::string_view text) {
  return token.kind == TokenKind::Name && token.text == text;
}

// A token after which a keyword such as `if` opens a statement rather than modifying one.
bool begins_statement_after(const Token *previous) {
  if (previous == nullptr || previous->kind == TokenKind::Newline) {
    return true;
  }
  if (previous->kind == TokenKind::Punct) {
    return previous->text != ")" && previous->text != "]" && previous->text != "}";
  }
  return previous->kind == TokenKind::Name && is_keyword_before_expression(previous->text);
}

// For each token that opens a bracket or a block, the index of the token that closes it.
std::vector<std::size_t> match_openers(const std::vector<Token> &tokens) {
  std::vector<std::size_t> match(tokens.size(), tokens.size());
  struct Open {
    std::size_t index;
    bool keyword;
    int loop_line; // a while/until/for whose optional `do` on the same line is no block
  };
  std::vector<Open> open;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Token &token = tokens[i];
    const Token *previous = i > 0 ? &tokens[i - 1] : nullptr;
    if (token.kind == TokenKind::Punct) {
      if (token.text == "(" || token.text == "[" || token.text == "{") {
        open.push_back({i, false, 0});
      } else if ((token.text == ")" || token.text == "]" || token.text == "}") && !open.empty() &&
                 !open.back().keyword) {
        match[open.back().index] = i;
        open.pop_back();
      }
      continue;
    }
    if (token.kind != TokenKind::Name ||
        (previous != nullptr && (is_punct(*previous, ".") || is_punct(*previous, "&.")))) {
      continue;
    }
    const std::string &word = token.text;
    if (word == "end") {
      if (!open.empty() && open.back().keyword) {
        match[open.back().index] = i;
        open.pop_back();
      }
    } else if (word == "do") {
      if (open.empty() || open.back().loop_line != token.line) {
        open.push_back({i, true, 0});
      } else {
        open.back().loop_line = 0;
      }
    } else if (word == "begin" || word == "case" || word == "def" || word == "class" ||
               word == "module") {
      open.push_back({i, true, 0});
    } else if ((word == "if" || word == "unless" || word == "while" || word == "until" ||
                word == "for") &&
               begins_statement_after(previous)) {
      const bool loop = word == "while" || word == "until" || word == "for";
      open.push_back({i, true, loop ? token.line : 0});
    }
  }
  return match;
}

std::string one_line(std::string_view value) {
  const auto is_break = [](char c) { return c == '\n' || c == '\r' || c == '\t' || c == ' '; };
  while (!value.empty() && is_break(value.front())) {
    value.remove_prefix(1);
  }
  while (!value.empty() && is_break(value.back())) {
    value.remove_suffix(1);
  }
  std::string flat(value);
  std::replace_if(
      flat.begin(), flat.end(), [](char c) { return c == '\n' || c == '\r' || c == '\t'; }, ' ');
  return platform::escape_unprintable(flat);
}

LoaderValue known_value(std::string_view raw) {
  return {LoaderValue::State::Known, std::string(raw)};
}

LoaderValue unknown_value() { return {LoaderValue::State::Unknown, {}}; }

// The setters of SketchupExtension whose values the inventory shows.
LoaderValue *property(LoaderRegistration &registration, std::string_view name) {
  if (name == "name") {
    return &registration.name;
  }
  if (name == "version") {
    return &registration.version;
  }
  if (name == "creator") {
    return &registration.creator;
  }
  if (name == "description") {
    return &registration.description;
  }
  if (name == "copyright") {
    return &registration.copyright;
  }
  return nullptr;
}

// A plain value is short; a longer expression is not a literal, and not scanning further keeps
// a file of a million assignments linear.
constexpr std::size_t kLongestPlainValue = 64;

class RegistrationReader {
public:
  explicit RegistrationReader(std::vector<Token> tokens)
      : tokens_(std::move(tokens)), match_(match_openers(tokens_)) {}

  std::vector<LoaderRegistration> run() {
    for (std::size_t i = 0; i < tokens_.size();) {
      while (!blocks_.empty() && i > blocks_.back().close) {
        blocks_.pop_back();
      }
      i = step(i);
    }
    for (LoaderRegistration &registration : registrations_) {
      for (LoaderValue *value :
           {&registration.name, &registration.path, &registration.version, &registration.creator,
            &registration.description, &registration.copyright}) {
        value->text = value->known() ? one_line(value->text) : std::string();
      }
    }
    return std::move(registrations_);
  }

private:
  // A block whose parameter, or whose self, is an extension object.
  struct Block {
    std::size_t close;
    std::string parameter; // empty: self
    std::size_t registration;
  };

  const Token *at(std::size_t i) const { return i < tokens_.size() ? &tokens_[i] : nullptr; }

  bool punct_at(std::size_t i, std::string_view text) const {
    return i < tokens_.size() && is_punct(tokens_[i], text);
  }

  bool is_member_access(std::size_t i) const {
    return i > 0 && (is_punct(tokens_[i - 1], ".") || is_punct(tokens_[i - 1], "&.") ||
                     is_punct(tokens_[i - 1], "::"));
  }

  bool is_assignable(const Token &token) const {
    return token.kind == TokenKind::Name || token.kind == TokenKind::Constant ||
           token.kind == TokenKind::Variable;
  }

  // `SketchupExtension.new` or `::SketchupExtension.new` at i.
  bool extension_new_at(std::size_t i) const {
    const Token &token = tokens_[i];
    if (token.kind != TokenKind::Constant || token.text != "SketchupExtension") {
      return false;
    }
    if (i > 1 && is_punct(tokens_[i - 1], "::") &&
        (tokens_[i - 2].kind == TokenKind::Constant || tokens_[i - 2].kind == TokenKind::Name)) {
      return false; // Some::SketchupExtension is another class; ::SketchupExtension is this one
    }
    if (i > 0 && (is_punct(tokens_[i - 1], ".") || is_punct(tokens_[i - 1], "&."))) {
      return false;
    }
    const Token *dot = at(i + 1);
    const Token *method = at(i + 2);
    return dot != nullptr && is_punct(*dot, ".") && method != nullptr && is_word(*method, "new");
  }

  std::size_t step(std::size_t i) {
    const Token &token = tokens_[i];
    if (extension_new_at(i)) {
      return registration(i);
    }
    if (is_assignable(token) && !is_member_access(i) &&
        (punct_at(i + 1, "=") || punct_at(i + 1, "||="))) {
      assignment(i);
      return i + 2;
    }
    if ((is_assignable(token) || is_word(token, "self")) && !is_member_access(i) &&
        (punct_at(i + 1, ".") || punct_at(i + 1, "&."))) {
      const std::optional<std::size_t> receiver = extension_named(token.text);
      const Token *member = at(i + 2);
      if (receiver && member != nullptr && member->kind == TokenKind::Name) {
        if (punct_at(i + 3, "=")) {
          if (LoaderValue *target = property(registrations_[*receiver], member->text)) {
            *target = value(i + 4, Context::Statement).value;
            return i + 4;
          }
        }
        if (std::optional<std::size_t> after = block_on(i + 2, *receiver)) {
          return *after;
        }
      }
    }
    return i + 1;
  }

  // The extension object a name stands for where it is used: a block's parameter or self,
  // innermost first, then a variable it was assigned to.
  std::optional<std::size_t> extension_named(const std::string &name) const {
    for (auto it = blocks_.rbegin(); it != blocks_.rend(); ++it) {
      if ((name == "self" && it->parameter.empty()) || (!name.empty() && it->parameter == name)) {
        return it->registration;
      }
    }
    if (name == "self") {
      return std::nullopt;
    }
    const auto found = variables_.find(name);
    return found == variables_.end() ? std::nullopt : std::optional(found->second);
  }

  void assignment(std::size_t i) {
    const std::string &name = tokens_[i].text;
    const std::size_t value_start = i + 2;
    const bool conditional = is_punct(tokens_[i + 1], "||=");
    std::size_t start = value_start;
    if (punct_at(start, "::")) {
      ++start;
    }
    if (start < tokens_.size() && extension_new_at(start)) {
      variables_[name] = registrations_.size(); // the registration made when i reaches `new`
      return;
    }
    variables_.erase(name);
    if (conditional && constants_.contains(name)) {
      return;
    }
    constants_[name] = value(value_start, Context::Statement).value;
  }

  // Reads `SketchupExtension.new(name, path)` at i; answers where to go on.
  std::size_t registration(std::size_t i) {
    LoaderRegistration found;
    found.line = tokens_[i].line;
    std::size_t next = i + 3;
    const bool parenthesised = punct_at(next, "(") && !tokens_[next].space_before;
    const std::size_t close = parenthesised ? match_[next] : tokens_.size();
    if (parenthesised) {
      ++next;
    }
    const Context context = parenthesised ? Context::InParentheses : Context::Argument;
    if (!parenthesised || next < close) {
      const Value name = value(next, context);
      found.name = name.value;
      if (punct_at(name.end, ",")) {
        found.path = value(name.end + 1, context).value;
      }
      next = name.end;
    }
    registrations_.push_back(found);
    const std::size_t index = registrations_.size() - 1;
    std::size_t after = parenthesised && close < tokens_.size() ? close + 1 : next;
    if (punct_at(after, ".") || punct_at(after, "&.")) {
      if (std::optional<std::size_t> block_start = block_on(after + 1, index)) {
        return *block_start;
      }
    }
    return std::max(after, i + 1);
  }

  // At `tap`/`instance_eval`/`instance_exec` followed by a block on the extension object, opens
  // that block and answers where its body starts.
  std::optional<std::size_t> block_on(std::size_t method, std::size_t registration) {
    const Token *name = at(method);
    if (name == nullptr || name->kind != TokenKind::Name) {
      return std::nullopt;
    }
    const bool self_block = name->text == "instance_eval" || name->text == "instance_exec";
    if (!self_block && name->text != "tap" && name->text != "then") {
      return std::nullopt;
    }
    const std::size_t open = method + 1;
    if (!(punct_at(open, "{") || (at(open) != nullptr && is_word(tokens_[open], "do"))) ||
        match_[open] >= tokens_.size()) {
      return std::nullopt;
    }
    std::size_t body = open + 1;
    std::string parameter;
    if (punct_at(body, "|") && at(body + 1) != nullptr &&
        tokens_[body + 1].kind == TokenKind::Name && punct_at(body + 2, "|")) {
      parameter = tokens_[body + 1].text;
      body += 3;
    }
    if (self_block) {
      blocks_.push_back({match_[open], {}, registration});
    } else if (!parameter.empty()) {
      blocks_.push_back({match_[open], parameter, registration});
    }
    return body;
  }

  struct Value {
    LoaderValue value;
    std::size_t end; // the token that ended it
  };

  enum class Context {
    Statement,     // `x = value`
    Argument,      // `call value, value` without parentheses
    InParentheses, // `call(value, value)`, where lines do not end anything
  };

  // Whether the token at i ends a value that starts at start (brackets inside the value are
  // skipped by the caller).
  bool ends_value(std::size_t i, Context context) const {
    const Token &token = tokens_[i];
    if (token.kind == TokenKind::Newline) {
      if (context == Context::InParentheses) {
        return false;
      }
      // A line ending in an operator or a comma goes on (`x =` too), and so does one whose next
      // line starts with a method call.
      const Token &previous = tokens_[i - 1];
      if (previous.kind == TokenKind::Punct && previous.text != ")" && previous.text != "]" &&
          previous.text != "}") {
        return false;
      }
      std::size_t next = i + 1;
      while (next < tokens_.size() && tokens_[next].kind == TokenKind::Newline) {
        ++next;
      }
      return next >= tokens_.size() ||
             !(is_punct(tokens_[next], ".") || is_punct(tokens_[next], "&."));
    }
    if (token.kind == TokenKind::Punct) {
      return token.text == ";" || token.text == ")" || token.text == "]" || token.text == "}" ||
             (context != Context::Statement && token.text == ",");
    }
    if (token.kind == TokenKind::Name) {
      static constexpr std::string_view ends[] = {"end",    "if",  "unless", "while", "until",
                                                  "rescue", "and", "or",     "then"};
      return std::find(std::begin(ends), std::end(ends), token.text) != std::end(ends);
    }
    return false;
  }

  // The value of the expression starting at start: known when it is string literals, numbers
  // and names holding known values, joined by `+` or (literals) side by side, optionally frozen.
  Value value(std::size_t start, Context context) const {
    std::vector<std::size_t> parts;
    std::size_t i = start;
    while (i < tokens_.size() && !ends_value(i, context)) {
      if (parts.size() > kLongestPlainValue) {
        return {unknown_value(), i};
      }
      if (tokens_[i].kind == TokenKind::Newline) {
        ++i;
        continue;
      }
      parts.push_back(i);
      if (match_[i] < tokens_.size()) {
        if (match_[i] - i > kLongestPlainValue) {
          return {unknown_value(), match_[i] + 1};
        }
        for (std::size_t inner = i + 1; inner <= match_[i]; ++inner) {
          parts.push_back(inner);
        }
        i = match_[i] + 1;
      } else {
        ++i;
      }
    }
    return {evaluate(parts), i};
  }

  LoaderValue evaluate(const std::vector<std::size_t> &parts) const {
    if (parts.empty()) {
      return unknown_value();
    }
    std::string text;
    bool expect_term = true;
    bool last_was_string = false;
    for (std::size_t k = 0; k < parts.size(); ++k) {
      const Token &token = tokens_[parts[k]];
      if (token.kind == TokenKind::Newline) {
        continue;
      }
      if (is_punct(token, "+") && !expect_term) {
        expect_term = true;
        continue;
      }
      if (is_punct(token, ".") && !expect_term && k + 1 < parts.size() &&
          is_word(tokens_[parts[k + 1]], "freeze")) {
        ++k;
        continue;
      }
      const bool adjacent_strings =
          !expect_term && last_was_string && token.kind == TokenKind::String;
      if (!expect_term && !adjacent_strings) {
        return unknown_value();
      }
      if (token.kind == TokenKind::String) {
        if (!token.known) {
          return unknown_value();
        }
        text += token.text;
        last_was_string = true;
      } else if (token.kind == TokenKind::Number) {
        text += token.text;
        last_was_string = false;
      } else if (token.kind == TokenKind::Constant || token.kind == TokenKind::Name ||
                 token.kind == TokenKind::Variable || is_punct(token, "::")) {
        // A name, possibly qualified (Outer::Inner::NAME): its last part.
        std::size_t last = k;
        while (last + 2 < parts.size() && is_punct(tokens_[parts[last + 1]], "::") &&
               tokens_[parts[last + 2]].kind == TokenKind::Constant) {
          last += 2;
        }
        if (is_punct(token, "::")) {
          if (last + 1 >= parts.size() || tokens_[parts[last + 1]].kind != TokenKind::Constant) {
            return unknown_value();
          }
          ++last;
          while (last + 2 < parts.size() && is_punct(tokens_[parts[last + 1]], "::") &&
                 tokens_[parts[last + 2]].kind == TokenKind::Constant) {
            last += 2;
          }
        }
        const auto found = constants_.find(tokens_[parts[last]].text);
        if (found == constants_.end() || !found->second.known()) {
          return unknown_value();
        }
        text += found->second.text;
        k = last;
        last_was_string = false;
      } else {
        return unknown_value();
      }
      expect_term = false;
    }
    return expect_term ? unknown_value() : known_value(text);
  }

  std::vector<Token> tokens_;
  std::vector<std::size_t> match_;
  std::map<std::string, LoaderValue> constants_; // names assigned a value, raw text
  std::map<std::string, std::size_t> variables_; // names holding an extension object
  std::vector<Block> blocks_;
  std::vector<LoaderRegistration> registrations_;
};

} // namespace

std::vector<LoaderRegistration> read_loader_registrations(std::string_view text) {
  text = text.substr(0, kLoaderReadLimit);
  if (text.starts_with("\xEF\xBB\xBF")) {
    text.remove_prefix(3);
  }
  return RegistrationReader(ruby::tokenize(text)).run();
}

std::optional<std::string> read_loader_text(const NextPiece &next) {
  // Loaders are small; the limit only bounds a file that is not one.
  std::string text;
  std::array<std::byte, 64 * 1024> buffer;
  while (text.size() < kLoaderReadLimit) {
    const std::size_t wanted = std::min(buffer.size(), kLoaderReadLimit - text.size());
    const std::optional<std::size_t> got = next(std::span(buffer.data(), wanted));
    if (!got) {
      return std::nullopt;
    }
    if (*got == 0) {
      break;
    }
    text.append(reinterpret_cast<const char *>(buffer.data()), *got);
  }
  return text;
}

} // namespace tarn
