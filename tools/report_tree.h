#pragma once
// What imginfo reports, as a small ordered tree that prints either for a
// person (indented "name: value" lines, numbers in hexadecimal, a value's
// meaning in parentheses after it) or as JSON (a meaning as the member
// "<name>_decoded" after the value; numbers above 2^53, which JSON readers
// cannot hold exactly, as "0x..." strings).
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct report_node {
  enum class kind { object, array, number, text, flag } type = kind::object;
  uint64_t number = 0;
  std::string text;
  bool flag = false;
  std::vector<std::pair<std::string, report_node>> members;  // object
  std::vector<report_node> items;                            // array
  std::vector<report_node> meaning;  // none or one: what a leaf's value means

  // Gives a leaf its meaning (a text, or a list of texts for flag words).
  report_node& means(report_node what);
  // The member of an object by name, or nullptr.
  report_node* find(const std::string& name);

  static report_node of(uint64_t value);
  static report_node of_text(std::string value);
  static report_node of_flag(bool value);
  static report_node list();

  // Adds a member to an object and returns it.
  report_node& add(const std::string& name, report_node value);
  report_node& add(const std::string& name, uint64_t value) { return add(name, of(value)); }
};

std::string render_text(const report_node& root);
std::string render_json(const report_node& root);
