// The event contract every backend keeps through plat::EventQueue: a handler
// runs to its end before the next event; what the platform delivers inside
// it (a nested loop's keys, menu commands, close requests) follows in order.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/event_queue.h"

namespace {

using plat::EventQueue;
using Ev = EventQueue::Event;

// Records what reaches the form; a handler may play a nested loop that
// hands the queue more events while it runs.
struct Recorder : plat::EventSink {
  std::vector<std::string> got;
  std::function<void()> during;  // run inside the next handler, once
  bool usesKeys = true;

  void handler(std::string what) {
    got.push_back(what + " begin");
    if (auto f = std::exchange(during, nullptr)) f();
    got.push_back(what + " end");
  }
  void onTimer() override { handler("tick"); }
  bool onKeyDown(int key) override {
    handler("down " + std::to_string(key));
    return usesKeys;
  }
  bool onKeyUp(int key) override {
    handler("up " + std::to_string(key));
    return usesKeys;
  }
  void onMenu(int id) override { handler("menu " + std::to_string(id)); }
  void onCloseRequest() override { handler("close"); }
};

TEST(EventQueue, AKeyHandedOverAtOnceGivesTheGamesAnswer) {
  Recorder form;
  EventQueue q;
  EXPECT_FALSE(q.deliver({Ev::KeyDown, 27})) << "no form yet: the platform may act on the key";
  q.attach(&form);
  EXPECT_TRUE(q.deliver({Ev::KeyDown, 37}));
  form.usesKeys = false;
  EXPECT_FALSE(q.deliver({Ev::KeyUp, 38}));
  EXPECT_EQ(form.got, (std::vector<std::string>{"down 37 begin", "down 37 end", "up 38 begin", "up 38 end"}));
}

// The nested loop inside a menu handler (a message box) gets a key, a menu
// command and a close request: each waits, counts as the game's, and runs
// after the handler in the order it came.
TEST(EventQueue, WhatComesInsideAHandlerFollowsItInOrder) {
  Recorder form;
  EventQueue q;
  q.attach(&form);
  std::vector<bool> answers;
  form.during = [&] {
    EXPECT_TRUE(q.busy());
    for (Ev e : {Ev{Ev::KeyDown, 116}, Ev{Ev::Menu, 3}, Ev{Ev::Close, 0}}) answers.push_back(q.deliver(e));
  };
  q.deliver({Ev::Menu, 1});
  EXPECT_EQ(answers, (std::vector<bool>{true, true, true}));
  EXPECT_EQ(form.got, (std::vector<std::string>{"menu 1 begin", "menu 1 end", "down 116 begin", "down 116 end",
                                                "menu 3 begin", "menu 3 end", "close begin", "close end"}));
  EXPECT_FALSE(q.busy());
}

// A tick is not an event that waits: the backend asks busy() and drops it.
// One run as a handler holds back what comes meanwhile all the same.
TEST(EventQueue, ATickHoldsBackWhatComesDuringIt) {
  Recorder form;
  EventQueue q;
  q.attach(&form);
  q.run([&] {
    form.onTimer();
    EXPECT_TRUE(q.deliver({Ev::KeyDown, 39}));
    EXPECT_EQ(form.got.size(), 2u) << "the key ran inside the tick";
  });
  EXPECT_EQ(form.got, (std::vector<std::string>{"tick begin", "tick end", "down 39 begin", "down 39 end"}));
}

// Nested busy scopes (a box opened from a handler that itself runs inside a
// wait) keep the queue busy until the outermost one ends.
TEST(EventQueue, BusyScopesNest) {
  Recorder form;
  EventQueue q;
  q.attach(&form);
  {
    EventQueue::Busy outer(q);
    {
      EventQueue::Busy inner(q);
      q.deliver({Ev::Menu, 2});
    }
    EXPECT_TRUE(q.busy());
    q.drain();
    EXPECT_TRUE(form.got.empty());
  }
  q.drain();
  EXPECT_EQ(form.got, (std::vector<std::string>{"menu 2 begin", "menu 2 end"}));
}

// A signal's close does not wait behind the keys typed ahead: they are
// dropped, it follows the handler that runs, and nothing after it runs
// once the form has quit.
TEST(EventQueue, ACloseThatJumpsTheQueueDropsWhatWaits) {
  Recorder form;
  EventQueue q;
  q.attach(&form);
  form.during = [&] {
    for (int i = 0; i < 200; ++i) q.deliver({Ev::Menu, 5});  // F5 after F5
    q.jump({Ev::Close, 0});
    q.deliver({Ev::Menu, 5});  // one more, read after the signal
  };
  q.deliver({Ev::Menu, 5});
  EXPECT_EQ(form.got, (std::vector<std::string>{"menu 5 begin", "menu 5 end", "close begin", "close end",
                                                "menu 5 begin", "menu 5 end"}))
      << "without a quit, a key read after the signal still runs";
  form.got.clear();
  form.during = [&] {
    q.deliver({Ev::Menu, 5});
    q.jump({Ev::Close, 0});
  };
  q.deliver({Ev::Menu, 5});
  EXPECT_EQ(form.got.size(), 4u);
  form.got.clear();
  q.jump({Ev::Close, 0});  // nothing runs: at once
  EXPECT_EQ(form.got, (std::vector<std::string>{"close begin", "close end"}));
}

// Once the program is closing nothing more reaches the form, and a window
// that is gone forgets what waited for it.
TEST(EventQueue, StoppedOrDetachedDeliversNothing) {
  Recorder form;
  EventQueue q;
  q.attach(&form);
  form.during = [&] {
    q.deliver({Ev::KeyDown, 27});
    q.setStopped(true);
  };
  q.deliver({Ev::Close, 0});
  EXPECT_EQ(form.got, (std::vector<std::string>{"close begin", "close end"}));
  EXPECT_FALSE(q.deliver({Ev::KeyDown, 37})) << "a key after the quit is not the game's";

  q.setStopped(false);
  {
    EventQueue::Busy busy(q);
    q.deliver({Ev::Menu, 4});
    q.attach(nullptr);
  }
  q.drain();
  q.attach(&form);
  q.drain();
  EXPECT_EQ(form.got.size(), 2u) << "a detached form's waiting events were delivered later";
}

}  // namespace
