// How every backend keeps host.h's promise that a handler runs to its end
// before the next event reaches the form.
//
// A handler can spin a loop of the platform's own before it returns: a
// message box, or the wait for the window manager after hiding the window
// for a new game. Keys, menu commands and close requests that the platform
// delivers inside that loop are not handed to the form then; they wait here
// and follow in order once the handler is done. Timer ticks are the one
// thing dropped instead (a backend asks busy() before it ticks): the next
// one comes soon enough, and a backlog would run the game in a burst.
//
// Each backend owns one EventQueue, feeds it what its platform delivers, and
// marks its own nested loops with a Busy scope.
#pragma once

#include <deque>

#include "platform/host.h"

namespace plat {

class EventQueue {
 public:
  struct Event {
    enum Kind { KeyDown, KeyUp, Menu, Close } kind;
    int value;  // the key or the menu item
  };

  // Marks the queue busy for as long as it lives and puts the old mark
  // back after, so scopes nest.
  class Busy {
   public:
    explicit Busy(EventQueue& q) : flag_(q.busy_), was_(q.busy_) { flag_ = true; }
    ~Busy() { flag_ = was_; }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

   private:
    bool& flag_;
    bool was_;
  };

  // The form that gets the events; nullptr once its window is gone, which
  // also forgets whatever still waits.
  void attach(EventSink* sink) {
    sink_ = sink;
    queued_.clear();
  }
  EventSink* sink() const { return sink_; }
  bool busy() const { return busy_; }
  // While stopped (the program is closing) nothing more reaches the form.
  void setStopped(bool stopped) { stopped_ = stopped; }
  bool stopped() const { return stopped_; }

  // Hands e to the form now when nothing runs and nothing waits before it;
  // otherwise keeps it for later. Returns the game's answer for a key
  // handed over now (whether it used it), true for an event kept (it is the
  // game's: the platform must not act on it meanwhile) and for a menu
  // command or close request, false when no form can take it.
  bool deliver(Event e) {
    if (!sink_ || stopped_) return false;
    if (busy_ || !queued_.empty()) {
      queued_.push_back(e);
      return true;
    }
    const bool used = dispatch(e);
    drain();
    return used;
  }

  // Drops whatever waits and hands e over as deliver() does: a request to
  // end the program (a signal) does not wait behind keys typed ahead.
  void jump(Event e) {
    queued_.clear();
    deliver(e);
  }

  // Hands over what waited, in order, unless a handler still runs.
  void drain() {
    while (!busy_ && !queued_.empty() && sink_ && !stopped_) {
      const Event e = queued_.front();
      queued_.pop_front();
      dispatch(e);
    }
  }

  // Runs a handler that did not come through the queue (a timer tick), busy,
  // then what arrived meanwhile.
  template <class F>
  void run(F&& handler) {
    {
      Busy busy(*this);
      handler();
    }
    drain();
  }

 private:
  bool dispatch(Event e) {
    Busy busy(*this);
    EventSink& sink = *sink_;
    switch (e.kind) {
      case Event::KeyDown: return sink.onKeyDown(e.value);
      case Event::KeyUp: return sink.onKeyUp(e.value);
      case Event::Menu: sink.onMenu(e.value); break;
      case Event::Close: sink.onCloseRequest(); break;
    }
    return true;
  }

  EventSink* sink_ = nullptr;
  bool busy_ = false;
  bool stopped_ = false;
  std::deque<Event> queued_;
};

}  // namespace plat
