/*
 * Identifies one observer registration and, when deregistered, has the observable drop one entry
 * matching group and event.
 */
#include "ObserverFp.h"

#include "Observable.h"

bool ObserverFp::equals(const RegisteredFp& other) const
{
    const auto* fp = dynamic_cast<const ObserverFp*>(&other);
    return fp && fp->group_ == group_ && fp->observable_ == observable_ && fp->event_ == event_;
}

void ObserverFp::deregister() { observable_->removeObserver(group_, event_); }
