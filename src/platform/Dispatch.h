// Work queues of the program: the main queue (the Qt event loop of the
// application object's thread) and the global concurrent queue.
//
// Without an application object (a tool or a test with no QCoreApplication)
// there is no main queue: postMain and syncMain run the block at once on the
// calling thread, postMainAfter runs it on the global queue after the delay.
// Once the application object has been destroyed the process is ending:
// blocks for the main queue are dropped (an error is logged once) and
// syncMain returns without running its block.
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
//
// The main thread must keep running its event loop (or call serveMainWaiters)
// while another thread waits here; a main thread that blocks on a thread
// sitting in syncMain would wait for ever.
void syncMain(Block block);
// Runs the block on the global concurrent queue. Blocks may sleep for
// seconds or loop for as long as a camera is connected: the queue never
// makes one block wait for another to finish.
void async(Block block);

// True on the thread of the application object.
bool isMainThread();

// For code that has to block the main thread while it waits for another
// thread (the virtual clock's driver): when some thread waits in syncMain,
// runs the main-queue blocks queued so far, in order, up to the last block a
// thread waits for. Does nothing off the main thread. Returns true when a
// block ran.
bool serveMainWaiters();
// Number of threads waiting in syncMain for the main thread.
int mainWaiters();

} // namespace platform::dispatch
