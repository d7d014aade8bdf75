/*
 * Every call of the hook returned by hook() appends a Record with a copy of the message and data.
 * A single mutex guards the vector, so hook calls made while statements run cannot race with the
 * test reading records(), count() or messages(). Each of those readers returns a copy taken under
 * the lock. clear() starts a new collection.
 */
#pragma once
// Collects the records a pool hands to its log hook.

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "storage/db.h"

namespace storagetest {

struct Record {
    storage::SqlLevel level;
    std::string msg;
    storage::SqlData data;

    // Matches keys only, so a key whose value is empty or null still counts as present.
    bool has(const std::string& key) const {
        return std::any_of(data.begin(), data.end(), [&](const auto& kv) { return kv.first == key; });
    }
};

class Recorder {
public:
    storage::SqlLogHook hook() {
        // The lambda captures this, so the Recorder must outlive any pool that keeps the hook.
        return [this](storage::SqlLevel level, std::string_view msg, const storage::SqlData& data) {
            std::lock_guard lock(mutex_);
            records_.push_back(Record{level, std::string(msg), data});
        };
    }

    std::vector<Record> records() const {
        std::lock_guard lock(mutex_);
        return records_;
    }

    size_t count(const std::string& msg) const {
        std::lock_guard lock(mutex_);
        return std::count_if(records_.begin(), records_.end(), [&](const Record& r) { return r.msg == msg; });
    }

    std::vector<std::string> messages() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const Record& r : records_) out.push_back(r.msg);
        return out;
    }

    void clear() {
        std::lock_guard lock(mutex_);
        records_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Record> records_;
};

}  // namespace storagetest
