#pragma once
// What imginfo reports, as a small ordered tree that prints either for a
// person (indented "name: value" lines, numbers in hexadecimal) or as JSON.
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
