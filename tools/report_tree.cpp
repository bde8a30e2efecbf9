/*
 * Holds a report as a tree of nodes and renders it as indented text or as JSON. Factories make
 * leaves and arrays, add appends named members to an object (the default kind), and means attaches
 * one meaning to a value. render_text recurses through text_of and render_json through json_of.
 * Both only read the tree and keep members in the order they were added.
 */
#include "tools/report_tree.h"

#include <cstdio>

#include "tools/tool_io.h"

report_node report_node::of(uint64_t value) {
  report_node n;
  n.type = kind::number;
  n.number = value;
  return n;
}

report_node report_node::of_text(std::string value) {
  report_node n;
  n.type = kind::text;
  n.text = std::move(value);
  return n;
}

report_node report_node::of_flag(bool value) {
  report_node n;
  n.type = kind::flag;
  n.flag = value;
  return n;
}

report_node report_node::list() {
  report_node n;
  n.type = kind::array;
  return n;
}

// Names are not checked for duplicates. The returned reference points into members, so a later add
// on the same object can reallocate the vector and leave that reference dangling.
report_node& report_node::add(const std::string& name, report_node value) {
  members.emplace_back(name, std::move(value));
  return members.back().second;
}

report_node& report_node::means(report_node what) {
  // assign(1, ...) replaces any earlier meaning, so a node never holds more than one.
  meaning.assign(1, std::move(what));
  return *this;
}

// Scans in insertion order, so with duplicate names the first one wins.
report_node* report_node::find(const std::string& name) {
  for (auto& [member, value] : members)
    if (member == name) return &value;
  return nullptr;
}

namespace {

// Integers up to and including 2^53 are exact in an IEEE double; json_of writes larger numbers as
// hex strings.
constexpr uint64_t JSON_EXACT_LIMIT = uint64_t(1) << 53;

bool is_leaf(const report_node& n) {
  return n.type != report_node::kind::object && n.type != report_node::kind::array;
}

// Texts come from the file (section names, signatures): bytes that are not
// printable ASCII show as \xNN, so the output stays one line per value.
std::string printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f) {
      out += char(c);
      continue;
    }
    char esc[8];
    std::snprintf(esc, sizeof esc, "\\x%02x", c);
    out += esc;
  }
  return out;
}

// Objects have no one-line form and yield an empty string. Array items are joined with " | ", and
// an empty array reads "none".
std::string bare_text(const report_node& n) {
  switch (n.type) {
    case report_node::kind::number: return hex(n.number);
    case report_node::kind::text: return printable(n.text);
    case report_node::kind::flag: return n.flag ? "yes" : "no";
    case report_node::kind::array: {
      std::string out;
      for (const report_node& item : n.items) out += (out.empty() ? "" : " | ") + bare_text(item);
      return out.empty() ? "none" : out;
    }
    default: return "";
  }
}

std::string leaf_text(const report_node& n) {
  return n.meaning.empty() ? bare_text(n) : bare_text(n) + " (" + bare_text(n.meaning[0]) + ")";
}

void text_of(const report_node& n, const std::string& indent, std::string& out) {
  if (n.type == report_node::kind::array) {
    for (size_t i = 0; i < n.items.size(); ++i) {
      const report_node& item = n.items[i];
      if (is_leaf(item)) {
        out += indent + "[" + std::to_string(i) + "] " + leaf_text(item) + "\n";
        continue;
      }
      // One line per element: its members side by side.
      std::string line = indent + "[" + std::to_string(i) + "]";
      // A member that is itself an object shows as "name=" with nothing after it, because
      // bare_text gives objects no text.
      for (const auto& [name, value] : item.members) line += " " + name + "=" + leaf_text(value);
      out += line + "\n";
    }
    return;
  }
  for (const auto& [name, value] : n.members) {
    // An empty array stays on its name's line as "none" instead of opening a block with no lines
    // under it.
    if (is_leaf(value) || (value.type == report_node::kind::array && value.items.empty())) {
      out += indent + name + ": " + leaf_text(value) + "\n";
    } else {
      out += indent + name + ":\n";
      text_of(value, indent + "  ", out);
    }
  }
}

std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

void json_of(const report_node& n, std::string& out) {
  switch (n.type) {
    case report_node::kind::number:
      out += n.number > JSON_EXACT_LIMIT ? json_string(hex(n.number)) : std::to_string(n.number);
      return;
    case report_node::kind::text: out += json_string(n.text); return;
    case report_node::kind::flag: out += n.flag ? "true" : "false"; return;
    case report_node::kind::array:
      out += "[";
      for (size_t i = 0; i < n.items.size(); ++i) {
        if (i) out += ",";
        json_of(n.items[i], out);
      }
      out += "]";
      return;
    case report_node::kind::object:
      out += "{";
      for (size_t i = 0; i < n.members.size(); ++i) {
        if (i) out += ",";
        const auto& [name, value] = n.members[i];
        out += json_string(name) + ":";
        json_of(value, out);
        // Meanings are written only for object members, as a sibling key after the value; a
        // meaning attached to an array item or to the root is not emitted.
        if (!value.meaning.empty()) {
          out += "," + json_string(name + "_decoded") + ":";
          json_of(value.meaning[0], out);
        }
      }
      out += "}";
      return;
  }
}

}  // namespace

std::string render_text(const report_node& root) {
  std::string out;
  text_of(root, "", out);
  return out;
}

std::string render_json(const report_node& root) {
  std::string out;
  json_of(root, out);
  return out + "\n";
}
