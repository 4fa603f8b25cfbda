/*
 * Finds JSON objects in a byte stream with a small state machine and passes each parsed one to the
 * consumer. State, depth and buffer persist between calls of Write, so an object may arrive in
 * pieces of any size. Only the end of an outermost object triggers parsing.
 */
#include "enterprise/tools/upgrade/client/source/json_stream.h"

#include <json/reader.h>

#include <memory>

namespace EnterpriseUpgrade {

JsonStream::JsonStream(JsonConsumer* consumer) : m_consumer(consumer) {}

void JsonStream::Write(const void* data, std::uint64_t size, std::uint64_t& count) {
  const char* bytes = static_cast<const char*>(data);
  for (std::uint64_t i = 0; i < size; ++i) {
    const char byte = bytes[i];
    switch (m_state) {
      case kOutside:
        // In x{"a":"}"} the x is dropped, the first brace sets the depth to 1, the brace inside
        // the string is not counted, and the last one brings the depth to 0.
        if (byte == '{') {
          Append(byte);
          m_depth = 1;
          m_state = kInObject;
        }
        break;
      case kInObject:
        Append(byte);
        if (byte == '{') {
          ++m_depth;
        } else if (byte == '"') {
          m_state = kInString;
        } else if (byte == '}' && --m_depth == 0) {
          ProcessObject();
          m_state = kOutside;
        }
        break;
      case kInString:
        Append(byte);
        if (m_escape) {
          m_escape = false;
        } else if (byte == '\\') {
          m_escape = true;
        } else if (byte == '"') {
          m_state = kInObject;
        }
        break;
    }
  }
  count = size;
}

void JsonStream::Append(char byte) {
  if (m_overflow) return;
  if (m_buffer.size() >= kMaxJsonObjectBytes) {
    m_overflow = true;
    // Swapping frees the memory at once; clear could keep the whole capacity.
    std::string().swap(m_buffer);
    return;
  }
  try {
    m_buffer.push_back(byte);
  } catch (...) {
    // Out of memory: the object is lost, the framing is not.
    m_overflow = true;
    std::string().swap(m_buffer);
  }
}

void JsonStream::ProcessObject() {
  const bool complete = !m_overflow;
  // Reset before any return, or the next object would be dropped too.
  m_overflow = false;
  std::string object;
  object.swap(m_buffer);
  if (!complete || m_consumer == nullptr) return;
  // The reader throws past its nesting limit, and a receiver may throw too;
  // either way only this object is lost, and nothing leaves the reader
  // thread's Write.
  try {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    if (!reader->parse(object.data(), object.data() + object.size(), &root, nullptr)) return;
    if (!root.isObject() && !root.isNull()) return;
    m_consumer->Consume(root);
  } catch (...) {
  }
}

}  // namespace EnterpriseUpgrade
