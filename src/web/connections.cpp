/*
 * Tracks admitted connections in one map by id and a count per address, both guarded by one mutex.
 * admit() takes out idle entries until both limits leave room, adds the new entry and hands back a
 * Ticket, whose calls change the entry's state and whose destructor removes it. An entry closed
 * for room leaves the table before its closer runs, so later calls from its ticket find nothing
 * and do no harm to the counts.
 */
#include "web/connections.hpp"

#include <algorithm>
#include <vector>

namespace lk {

ConnectionTable::Limits ConnectionTable::limits_for_open_files(std::uint64_t open_files) {
  // A quarter (at least 32) stays for yt-dlp's pipes, files being sent and
  // the program's own.
  const std::uint64_t reserve = std::max<std::uint64_t>(32, open_files / 4);
  // Guards the unsigned subtraction. 1024 handles give reserve 256, room 768, so 512 overall and
  // 128 per address; 256 give 192 and 48; 20 give room 0, raised to 8 and 8.
  const std::uint64_t room = open_files > reserve ? open_files - reserve : 0;
  Limits l;
  l.overall = static_cast<std::size_t>(std::clamp<std::uint64_t>(room, 8, 512));
  l.per_address = std::max<std::size_t>(8, l.overall / 4);
  return l;
}

ConnectionTable::Ticket::~Ticket() { table_->release(id_); }
void ConnectionTable::Ticket::busy() { table_->set_state(id_, State::Busy); }
void ConnectionTable::Ticket::idle() { table_->set_state(id_, State::Idle); }
void ConnectionTable::Ticket::keep() { table_->set_state(id_, State::Kept); }

std::function<void()> ConnectionTable::take_oldest_idle(const std::string* address) {
  auto best = entries_.end();
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->second.state != State::Idle) continue;
    if (address != nullptr && it->second.address != *address) continue;
    // idle_since is a counter value, not a time, so no two entries tie.
    if (best == entries_.end() || it->second.idle_since < best->second.idle_since) best = it;
  }
  if (best == entries_.end()) return nullptr;
  auto close = std::move(best->second.close);
  if (--per_address_[best->second.address] == 0) per_address_.erase(best->second.address);
  entries_.erase(best);
  return close;
}

std::unique_ptr<ConnectionTable::Ticket> ConnectionTable::admit(const std::string& address,
                                                                std::function<void()> close) {
  std::vector<std::function<void()>> to_close;
  std::unique_ptr<Ticket> ticket;
  {
    std::lock_guard lk(m_);
    auto from_here = [&] {
      auto it = per_address_.find(address);
      return it == per_address_.end() ? std::size_t{0} : it->second;
    };
    bool room = true;
    // The address's own limit comes first: closing one of its idle connections also frees an
    // overall slot, so other addresses lose nothing.
    while (from_here() >= limits_.per_address) {
      auto c = take_oldest_idle(&address);
      if (!c) {
        room = false;
        break;
      }
      to_close.push_back(std::move(c));
    }
    while (room && entries_.size() >= limits_.overall) {
      auto c = take_oldest_idle(nullptr);
      if (!c) {
        room = false;
        break;
      }
      to_close.push_back(std::move(c));
    }
    if (room) {
      const std::uint64_t id = next_id_++;
      // Starts out idle, so a connection that never sends a request can be closed for room.
      entries_[id] = Entry{address, State::Idle, ++clock_, std::move(close)};
      ++per_address_[address];
      ticket.reset(new Ticket(shared_from_this(), id));
    }
  }
  // Outside the lock: a closer may run at once on this thread.
  for (auto& c : to_close) c();
  return ticket;
}

bool ConnectionTable::close_oldest_idle() {
  std::function<void()> c;
  {
    std::lock_guard lk(m_);
    c = take_oldest_idle(nullptr);
  }
  if (!c) return false;
  c();
  return true;
}

void ConnectionTable::set_state(std::uint64_t id, State state) {
  std::lock_guard lk(m_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return;  // closed for room meanwhile
  // Only a change into Idle takes a new stamp; calling idle() again keeps the connection's place
  // in the queue.
  if (state == State::Idle && it->second.state != State::Idle) it->second.idle_since = ++clock_;
  it->second.state = state;
}

void ConnectionTable::release(std::uint64_t id) {
  std::lock_guard lk(m_);
  auto it = entries_.find(id);
  // take_oldest_idle() has already lowered the count for an entry it took, so it must not drop
  // twice.
  if (it == entries_.end()) return;
  if (--per_address_[it->second.address] == 0) per_address_.erase(it->second.address);
  entries_.erase(it);
}

std::size_t ConnectionTable::open() const {
  std::lock_guard lk(m_);
  return entries_.size();
}

std::size_t ConnectionTable::open_from(const std::string& address) const {
  std::lock_guard lk(m_);
  auto it = per_address_.find(address);
  return it == per_address_.end() ? 0 : it->second;
}

}  // namespace lk
