// Work queues of the program: the main queue (the Qt event loop of the
// application object's thread) and the global concurrent queue.
#pragma once

#include <functional>

namespace platform::dispatch {

using Block = std::function<void()>;

// Runs the block on the main thread, after the events already queued.
void postMain(Block block);
// Runs the block on the main thread after the given number of seconds.
void postMainAfter(double seconds, Block block);
// Runs the block on the main thread and waits until it has run. Runs it
// inline when called on the main thread; never deadlocks.
void syncMain(Block block);
// Runs the block on the global concurrent queue. Blocks may sleep for
// seconds or loop for as long as a camera is connected: the queue never
// makes one block wait for another to finish.
void async(Block block);

// True on the thread of the application object.
bool isMainThread();

} // namespace platform::dispatch
