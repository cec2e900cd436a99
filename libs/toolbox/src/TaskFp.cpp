/*
 * Locks the weak scheduler pointer for each lookup or removal; equality compares ids only, so an
 * id-only key matches a full handle.
 */
#include "TaskFp.h"

#include "Scheduler.h"

std::string TaskFp::name() const
{
    if (auto scheduler = scheduler_.lock())
        return (*scheduler)->getTaskName(id_);
    return "Unknown task";
}

bool TaskFp::equals(const RegisteredFp& other) const
{
    const auto* fp = dynamic_cast<const TaskFp*>(&other);
    return fp && fp->id_ == id_;
}

void TaskFp::deregister()
{
    if (auto scheduler = scheduler_.lock())
        (*scheduler)->removeTaskEntry(id_);
}
