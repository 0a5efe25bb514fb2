#pragma once
// The server's on/off switch as the engine screens use it. Turning it over records the
// wish and starts or stops the engine; the application implements it, because the model
// lists follow the switch too.
class ServerSwitch {
public:
    virtual ~ServerSwitch() = default;
    virtual void setServer(bool on) = 0;

protected:
    ServerSwitch() = default;
    ServerSwitch(const ServerSwitch &) = default;
    ServerSwitch &operator=(const ServerSwitch &) = default;
};
