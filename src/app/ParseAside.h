#pragma once

#include <functional>

class QObject;

// Reads answers from outside (a site's result page, a service's JSON or
// XML) on a thread of their own, one at a time in the order asked: a page
// near its size bound takes a good part of a second to read, which the
// window must not wait for.
namespace ParseAside {

// What to do with a result in the caller's thread.
using Delivery = std::function<void()>;

// work runs on the parsing thread and returns what to do with its result;
// that runs in context's thread unless context is gone by then, when the
// result is only freed (in context's thread). Objects the work makes for
// context's thread are moved there by the work itself.
void post(QObject* context, const std::function<Delivery()>& work);

// Tests: hold runs on the parsing thread before each work (empty: none),
// so a test can keep a parse going while it watches the window.
void setHoldForTests(const std::function<void()>& hold);

}  // namespace ParseAside
