/*
 * Parses JSON from outside into a tree with the library's own builder while counting how deep
 * objects and arrays nest, and gives a discarded value for text that is too long, too deep or not
 * JSON.
 */
#include "http/json_limits.h"

namespace zunta::app {
namespace {

// The library's own tree builder, stopped as soon as the nesting passes the limit.
class DepthLimitedBuilder : public nlohmann::detail::json_sax_dom_parser<nlohmann::json> {
 public:
  DepthLimitedBuilder(nlohmann::json& result, std::size_t maxDepth)
      : json_sax_dom_parser(result, false), maxDepth_(maxDepth) {}

  // sax_parse is a template on the builder's type, so these members hide the base's members
  // without being virtual.
  bool start_object(std::size_t elements) { return deeper() && json_sax_dom_parser::start_object(elements); }
  bool start_array(std::size_t elements) { return deeper() && json_sax_dom_parser::start_array(elements); }
  bool end_object() { --depth_; return json_sax_dom_parser::end_object(); }
  bool end_array() { --depth_; return json_sax_dom_parser::end_array(); }

  bool tooDeep() const { return tooDeep_; }

 private:
  bool deeper() {
    // With maxDepth 1, "[1]" reaches depth 1 and passes, while "[[1]]" reaches 2, and the false
    // return stops the parse.
    tooDeep_ = ++depth_ > maxDepth_;
    return !tooDeep_;
  }
  std::size_t depth_ = 0, maxDepth_;
  bool tooDeep_ = false;
};

}  // namespace

nlohmann::json parseJsonWithin(std::string_view text, std::size_t maxBytes, std::size_t maxDepth, bool* beyondLimits) {
  nlohmann::json result;
  if (beyondLimits) *beyondLimits = text.size() > maxBytes;
  if (text.size() > maxBytes) return nlohmann::json(nlohmann::json::value_t::discarded);
  DepthLimitedBuilder builder(result, maxDepth);
  if (!nlohmann::json::sax_parse(text.begin(), text.end(), &builder) || builder.is_errored()) {
    // Reports only nesting here; a plain syntax error leaves beyondLimits false.
    if (beyondLimits) *beyondLimits = builder.tooDeep();
    return nlohmann::json(nlohmann::json::value_t::discarded);
  }
  return result;
}

}  // namespace zunta::app
