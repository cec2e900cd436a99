#pragma once

#include "RegisteredFp.h"

#include <memory>

class Scheduler;

// Handle of one scheduler entry (task, frame task or event), by its id.
// Holds the scheduler weakly: a subscriber that outlives the scheduler at exit
// can still deregister its handles, which then do nothing. A key built with an
// id only (to find the handle in a group) never reaches a scheduler.
class TaskFp : public RegisteredFp
{
public:
    explicit TaskFp(int id) : id_(id) {}
    TaskFp(int id, std::weak_ptr<Scheduler*> scheduler) : id_(id), scheduler_(std::move(scheduler)) {}

    // The entry's name, or "Unknown task" when no entry has the id.
    std::string name() const override;
    bool equals(const RegisteredFp& other) const override;
    void deregister() override;

    int getId() const { return id_; }

private:
    int id_;
    std::weak_ptr<Scheduler*> scheduler_;
};
