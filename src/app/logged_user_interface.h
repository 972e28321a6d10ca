// The user interface of a logged run. In the window every box is logged and
// then shown; in a silent run every box is logged instead of shown, answered
// with OK as a user who reads and goes on would, so nothing waits for a person.
#pragma once

#include "platform/run_log.h"
#include "platform/services.h"

namespace kav {

class LoggedUserInterface : public UserInterface {
public:
    LoggedUserInterface(UserInterface& shown, RunLog& log) : shown_(shown), log_(log) {}

    int ShowMessage(const std::string& text, const std::string& title, int flags) override;
    void ShowError(const std::string& message) override;
    void Terminate() override { shown_.Terminate(); }
    void Repaint() override { shown_.Repaint(); }

private:
    UserInterface& shown_;
    RunLog& log_;
};

class SilentUserInterface : public UserInterface {
public:
    explicit SilentUserInterface(RunLog& log) : log_(log) {}

    int ShowMessage(const std::string& text, const std::string& title, int flags) override;
    void ShowError(const std::string& message) override { log_.ErrorShown(message); }
    // Nothing runs an event loop that could end, and nothing is painted.
    void Terminate() override {}
    void Repaint() override {}

private:
    RunLog& log_;
};

}  // namespace kav
