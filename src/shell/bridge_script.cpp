#include "shell/bridge_script.hpp"

namespace shell {

std::string_view page_bridge_script() {
  static constexpr std::string_view kScript = R"JS((() => {
  if (Object.prototype.hasOwnProperty.call(window, '__vantrope__')) return;
  const CALL = '__vantrope_call__';
  const ANSWER = '__vantrope_answer__';
  const TEXT = '__vantrope_text__';
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;
  let textFor = null;

  // The shell's script of this frame answers with events on this window; the
  // DOM hands their details across script worlds as copies.
  window.addEventListener(ANSWER, (e) => {
    e.stopImmediatePropagation();
    const d = e.detail;
    if (!Array.isArray(d)) return;
    if (d[0] === 'r') {
      const call = pending.get(d[1]);
      if (!call) return;
      pending.delete(d[1]);
      if (d[2]) call.resolve(d[3]); else call.reject(d[3]);
    } else if (d[0] === 't') {
      // The text itself follows at once as the detail of its own event.
      textFor = [d[1], d[2]];
    } else if (d[0] === 'e') {
      const cb = listeners.get(d[1]);
      if (cb) cb({ event: d[2], payload: d[3] });
    }
  }, true);

  // A text answer travels as a bare string: the DOM copies an object detail from world to world,
  // but hands a string over as it is, which for a large answer saves a copy of the whole text.
  window.addEventListener(TEXT, (e) => {
    e.stopImmediatePropagation();
    const t = textFor;
    textFor = null;
    if (!t || typeof e.detail !== 'string') return;
    const call = pending.get(t[0]);
    if (!call) return;
    pending.delete(t[0]);
    if (t[1]) call.resolve(e.detail); else call.reject(e.detail);
  }, true);

  function invoke(command, args) {
    return new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      let payload = args === undefined ? {} : args;
      if (payload instanceof ArrayBuffer) {
        payload = new Uint8Array(payload.slice(0));
      } else if (ArrayBuffer.isView(payload)) {
        payload = new Uint8Array(payload.buffer.slice(payload.byteOffset,
                                                      payload.byteOffset + payload.byteLength));
      }
      try {
        window.dispatchEvent(new CustomEvent(CALL, { detail: [id, String(command), payload] }));
      } catch (e) {
        pending.delete(id);
        reject(String(e));
      }
    });
  }

  async function listen(event, callback) {
    const handler = nextId++;
    listeners.set(handler, callback);
    let eventId;
    try {
      eventId = await invoke('plugin:event|listen', { event, handler });
    } catch (e) {
      listeners.delete(handler);
      throw e;
    }
    return () => {
      listeners.delete(handler);
      return invoke('plugin:event|unlisten', { event, eventId });
    };
  }

  Object.defineProperty(window, '__vantrope__', {
    value: Object.freeze({ invoke, listen }),
    enumerable: false, configurable: false, writable: false,
  });
})();
)JS";
  return kScript;
}

}  // namespace shell
