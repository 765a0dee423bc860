#pragma once

#include <string>
#include <string_view>

namespace vantrope::shell {

// The page's side of the call bridge, run in every frame before the page's
// own scripts. It publishes window.__vantrope__ with
//   invoke(command, args) -> Promise  (args: a JSON-able value, or an
//                                      ArrayBuffer / typed array of bytes;
//                                      arguments JSON cannot carry whole are
//                                      refused at once)
//   listen(event, callback) -> Promise<unlisten function>
// and talks to the shell through events on its own window, which the
// shell's own script of the same frame handles: a call goes as the JSON text
// of its arguments (or their bytes), so it always reaches that script.
//
// The bridge takes the built-ins it uses before page script runs. When the
// document-start scripts run again in a document that ran them (document.open(),
// which drops the window's listeners), the bridge already made listens again.
//
// `direct_channel`, script run inside the bridge before any page script, may
// instead set send(command, body) to carry calls to native code itself and
// give each call's promise. It may use the
// bridge's captured helpers (apply, dispatch, listenTo, stopNow, cancel,
// detailOf, define, CallEvent, stringify, text, Bytes, Answer, rejectWith)
// and, for an answer that comes later as an event, answerFor(start), whose
// promise settles when the event for the number start(id) was given arrives.
std::string page_bridge_script(std::string_view direct_channel = {});

// A script fragment for the shell's own script of a frame, the one that forwards the page
// bridge's call events to native code: it defines readCall(detail), which reads a call event's
// detail as [id, command, body] (null when it is no call), and callBody(body), which gives the
// [text, bytes] form a call's arguments travel in. The page bridge's JSON text goes as it is; bytes
// (a Uint8Array) as the character codes of a string, since typed arrays do not survive the trip
// to native code; anything else, from a call event of the page's own making, as its JSON text.
// It throws when that has none.
std::string_view call_body_script();

}  // namespace vantrope::shell
