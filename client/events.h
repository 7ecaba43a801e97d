// The Fibre Channel event log as clients read it: its size (5.1.0), then reads of
// at most kEventChunk bytes (5.2.1.3.OFFSET.COUNT) each, split into entry lines.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "client/request.h"
#include "client/target.h"
#include "client/tree.h"

namespace kavclient {

// One read's count: the agent cuts a read to the room left in its 4096-byte request
// buffer behind the OID (about 4060 bytes).
constexpr uint64_t kEventChunk = 4000;
constexpr std::string_view kEventSizeOid = "5.1.0";
constexpr std::string_view kEventReadOid = "5.2.1.3";

// Splits an entry line "TIME SRC SEVER: TEXT[ - error(N)]" into its parts; a line of
// another form keeps only line and offset (parsed false).
EventEntry parse_event_line(std::string_view line, uint64_t offset);

// Fills one value (its oid and type set) by asking the agent.
using AskFn = std::function<void(Value&)>;

// The read below, one value at a time, for a caller that sends the requests itself (the
// asynchronous scan): next() is the value to ask now (nullptr once the read is complete);
// took() says that its reply (or why it was not asked) is in. ev must outlive the reader.
class EventLogReader {
 public:
  EventLogReader(Events& ev, uint64_t from, uint64_t max_bytes, bool tail);
  Value* next();
  void took();

 private:
  void sized();   // the size is in: where the reads start and end
  void finish();  // the bytes read become entries
  Events& ev_;
  uint64_t from_, max_bytes_;
  bool tail_;
  enum class Stage { size, reads, done } stage_ = Stage::size;
  bool drop_partial_ = false;
  uint64_t start_ = 0, end_ = 0, at_ = 0;
  std::string data_;
  Value read_;  // the read in flight; moved into ev.reads once taken
};

// Reads the log into ev through ask: the size, then the bytes from `from` up to at most
// max_bytes; whole lines become entries, ev.next is where the next read goes on. With
// tail, the newest max_bytes are read instead and a partial first line is dropped. An
// offset beyond the end (a new log) reads from 0 and sets ev.rewound.
void read_event_log(Events& ev, const AskFn& ask, uint64_t from, uint64_t max_bytes, bool tail);

// The same over one request per value.
Events read_events(const Endpoint& endpoint, uint64_t since, uint64_t max_bytes,
                   const RequestOptions& options = {});

// The request text of a value: "FCGET .1.3.6.1.4.1.32473.3." and its oid.
std::string fcget_text(std::string_view oid);
// Asks one value with one request: the reply, or the request's error as failed.
void ask_value(const Endpoint& endpoint, Value& v, const RequestOptions& options);

}  // namespace kavclient
