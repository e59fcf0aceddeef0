/*
 * A Handler that formats a record into one line through its encoder and writes it to a sink.
 * Derived handlers are copies that share the encoder, the sink and the mutex but carry their own
 * group stack.
 */
#include "backend/logger/line_output.hpp"

#include <utility>

namespace zovra::log {

LineOutput::LineOutput(std::shared_ptr<const LineEncoder> encoder, std::shared_ptr<Sink> sink, OutputOptions options)
    : encoder_(std::move(encoder)),
      sink_(std::move(sink)),
      mutex_(std::make_shared<std::mutex>()),
      options_(options),
      groups_(1) {}

bool LineOutput::Enabled(Level level) const { return static_cast<int>(level) >= static_cast<int>(options_.minLevel); }

zovra::Result<void> LineOutput::Handle(const Record& record) const {
  const std::string line = formatLine(record);
  // The lock covers only the write. Every handler derived from this output shares the mutex, so
  // their lines never interleave on the sink.
  std::lock_guard lock(*mutex_);
  return sink_->write(line);
}

HandlerPtr LineOutput::WithAttrs(std::vector<Attr> attrs) const {
  // The copy shares the encoder, sink and mutex pointers but copies the group vector, so the
  // original handler is unchanged.
  auto derived = std::make_shared<LineOutput>(*this);
  auto& innermost = derived->groups_.back().attrs;
  innermost.insert(innermost.end(), std::make_move_iterator(attrs.begin()), std::make_move_iterator(attrs.end()));
  return derived;
}

HandlerPtr LineOutput::WithGroup(std::string name) const {
  auto derived = std::make_shared<LineOutput>(*this);
  // An empty group name adds nothing, so later attributes stay in the current group.
  if (!name.empty()) derived->groups_.push_back({std::move(name), {}});
  return derived;
}

std::string LineOutput::formatLine(const Record& record) const {
  std::string out;
  out.reserve(256);
  encoder_->beginLine(out, record);

  // A group with nothing inside it, directly or further in, is left out.
  std::size_t lastNonEmpty = groups_.size() - 1;
  // Trailing groups with no attributes are trimmed only when the record has none either. For
  // example, with an empty group "req", a record without attributes writes no "req":{}.
  if (record.attrs.empty()) {
    while (lastNonEmpty > 0 && groups_[lastNonEmpty].attrs.empty()) --lastNonEmpty;
  }

  std::string prefix;
  for (const auto& attr : groups_[0].attrs) encoder_->appendAttr(out, prefix, attr);
  for (std::size_t i = 1; i <= lastNonEmpty; ++i) {
    encoder_->openGroup(out, groups_[i].name);
    // For groups "outer" and "inner" the prefix grows to "outer.inner.".
    prefix += groups_[i].name + ".";
    for (const auto& attr : groups_[i].attrs) encoder_->appendAttr(out, prefix, attr);
  }
  for (const auto& attr : record.attrs) encoder_->appendAttr(out, prefix, attr);
  // Closes exactly as many groups as the loop above opened.
  for (std::size_t i = 1; i <= lastNonEmpty; ++i) encoder_->closeGroup(out);

  encoder_->endLine(out);
  return out;
}

}  // namespace zovra::log
