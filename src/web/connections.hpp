// The web host's open connections, counted overall and per address, so
// that nobody (a stranger without a token above all) can take every file
// handle or every slot of the server.
//
// Each connection is admitted when it is accepted. When the overall or the
// per-address count is full, the connection that has waited longest
// without a request in progress ("idle": before its first request header,
// or between two requests) is closed to make room: an idle connection is
// cheap for a browser to open again, and a new one is never kept waiting
// behind connections that do nothing. Connections busy with a request, and
// the pages' sockets, are never closed for room; when nothing can be closed
// the new connection is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace lk {

class ConnectionTable : public std::enable_shared_from_this<ConnectionTable> {
 public:
  struct Limits {
    std::size_t overall = 512;
    std::size_t per_address = 128;
  };
  // Limits that fit the process's file handle limit (RLIMIT_NOFILE): some
  // handles are kept for downloads, files and the program itself.
  static Limits limits_for_open_files(std::uint64_t open_files);

  static std::shared_ptr<ConnectionTable> create(Limits limits) {
    return std::shared_ptr<ConnectionTable>(new ConnectionTable(limits));
  }

  // One admitted connection, until it is dropped. `close` is called (at most
  // once, from any thread) when the table needs its room.
  class Ticket {
   public:
    ~Ticket();
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    // A request is being read or answered: not to be closed for room.
    void busy();
    // Waiting for the next request: may be closed for room.
    void idle();
    // A page's socket from now on: never closed for room.
    void keep();

   private:
    friend class ConnectionTable;
    Ticket(std::shared_ptr<ConnectionTable> table, std::uint64_t id) : table_(std::move(table)), id_(id) {}
    std::shared_ptr<ConnectionTable> table_;
    std::uint64_t id_;
  };

  // Admits a connection from `address`, closing idle ones as needed; null
  // when there is no room.
  std::unique_ptr<Ticket> admit(const std::string& address, std::function<void()> close);

  // Closes the idle connection that has waited longest, to free a file
  // handle (the process ran out). False when there is none.
  bool close_oldest_idle();

  std::size_t open() const;
  std::size_t open_from(const std::string& address) const;

 private:
  explicit ConnectionTable(Limits limits) : limits_(limits) {}
  enum class State { Idle, Busy, Kept };
  struct Entry {
    std::string address;
    State state = State::Idle;
    std::uint64_t idle_since = 0;  // the order in which connections became idle
    std::function<void()> close;
  };
  void set_state(std::uint64_t id, State state);
  void release(std::uint64_t id);
  // With the lock held: takes the oldest idle entry (of `address` when
  // given) out of the table and returns its closer.
  std::function<void()> take_oldest_idle(const std::string* address);

  Limits limits_;
  mutable std::mutex m_;
  std::uint64_t next_id_ = 1;
  std::uint64_t clock_ = 0;
  std::map<std::uint64_t, Entry> entries_;
  std::map<std::string, std::size_t> per_address_;
};

}  // namespace lk
