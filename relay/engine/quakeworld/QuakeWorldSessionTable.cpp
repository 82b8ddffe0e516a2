/*
 * Keeps QuakeWorld sessions in a map whose 16-byte key is copied from the client address's Bytes,
 * each method holding TableLock for its whole body. Route marks activity under the same lock that
 * EndIfQuiet takes. EndIfQuiet and Remove erase an entry only when it holds the very session
 * passed in, so an ended session cannot drop a newer one of the same client.
 */
#include "quakeworld/QuakeWorldSessionTable.h"

namespace relvane {

bool QuakeWorldSessionTable::Add(std::shared_ptr<QuakeWorldSession> session) {
    // The key is read before the move below leaves session empty.
    const Key key = session->Client.Bytes;
    std::lock_guard lock(TableLock);
    // emplace keeps an existing entry, and .second is then false.
    return Sessions.emplace(key, std::move(session)).second;
}

std::shared_ptr<QuakeWorldSession> QuakeWorldSessionTable::Route(const SocketAddress& client, Clock::time_point now) {
    std::lock_guard lock(TableLock);
    const auto entry = Sessions.find(client.Bytes);
    if (entry == Sessions.end()) return nullptr;
    entry->second->MarkActive(now);
    return entry->second;
}

bool QuakeWorldSessionTable::Has(const SocketAddress& client) const {
    std::lock_guard lock(TableLock);
    return Sessions.contains(client.Bytes);
}

bool QuakeWorldSessionTable::EndIfQuiet(const QuakeWorldSession& session, Clock::time_point now,
                                        Clock::duration idleLimit) {
    std::lock_guard lock(TableLock);
    const auto entry = Sessions.find(session.Client.Bytes);
    // A session missing from the table, or replaced by another, is told to end.
    if (entry == Sessions.end() || entry->second.get() != &session) return true;
    // With idleLimit 30 s and the last activity 10 s ago, the session stays.
    if (now - session.LastActive() < idleLimit) return false;
    Sessions.erase(entry);
    return true;
}

void QuakeWorldSessionTable::Remove(const QuakeWorldSession& session) {
    std::lock_guard lock(TableLock);
    const auto entry = Sessions.find(session.Client.Bytes);
    if (entry != Sessions.end() && entry->second.get() == &session) Sessions.erase(entry);
}

size_t QuakeWorldSessionTable::Size() const {
    std::lock_guard lock(TableLock);
    return Sessions.size();
}

}  // namespace relvane
