#pragma once

#include <functional>

// Runs work on a thread of its own and returns once it is done, while the
// window goes on painting and running its timers (user input waits): disk
// work such as a file's sync, which a disk busy with a download's data can
// make long, without freezing the window. For a step the caller must finish
// before it goes on (a box that tells the outcome).
namespace AsideWork {

void run(const std::function<void()>& work);

}  // namespace AsideWork
