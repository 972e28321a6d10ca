// The user interface of a logged run. In the window every box is logged and
// then shown; in a silent run every box is logged instead of shown, answered
// with OK as a user who reads and goes on would, so nothing waits for a person.
#pragma once

#include "platform/run_log.h"
#include "platform/services.h"

namespace kav::app {

class LoggedUserInterface : public platform::UserInterface {
public:
    LoggedUserInterface(platform::UserInterface& shown, platform::RunLog& log) : shown_(shown), log_(log) {}

    int ShowMessage(const std::string& text, const std::string& title, int flags) override;
    void ShowError(const std::string& message) override;
    void Terminate() override { shown_.Terminate(); }
    void Repaint() override { shown_.Repaint(); }

private:
    platform::UserInterface& shown_;
    platform::RunLog& log_;
};

class SilentUserInterface : public platform::UserInterface {
public:
    explicit SilentUserInterface(platform::RunLog& log) : log_(log) {}

    int ShowMessage(const std::string& text, const std::string& title, int flags) override;
    void ShowError(const std::string& message) override { log_.ErrorShown(message); }
    // Nothing runs an event loop that could end, and nothing is painted.
    void Terminate() override {}
    void Repaint() override {}

private:
    platform::RunLog& log_;
};

}  // namespace kav::app
