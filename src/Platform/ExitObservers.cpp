#include "Platform/ExitObservers.h"

#include "Utils/Notification.h"

namespace Platform {

namespace {

using ExitNotification = Utils::Notification<ExitInformation, Utils::details::NotificationStrategyThreadUnsafe>;

// Created on first use and never destroyed: the fatal stop may come during static destruction.
ExitNotification& Observers() {
    static auto* notification = new ExitNotification();
    return *notification;
}

}  // namespace

Utils::NotificationHandle AddExitObserver(const std::function<void(const ExitInformation&)>& fn) {
    std::function<void(ExitInformation)> subscriber;
    if (fn) subscriber = [fn](ExitInformation info) { fn(info); };
    return Observers().CreateHandle(subscriber);
}

void NotifyExitObservers(const ExitInformation& info) { Observers().Notify(info); }

}  // namespace Platform
