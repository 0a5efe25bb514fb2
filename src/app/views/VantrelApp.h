#pragma once
// The application entry: builds the central state and the windows, and quits cleanly.
class VantrelApp {
public:
    static int run(int argc, char **argv);
};
