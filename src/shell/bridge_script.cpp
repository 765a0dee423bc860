#include "shell/bridge_script.hpp"

namespace vantrope::shell {

std::string_view call_body_script() {
  static constexpr std::string_view kScript = R"JS(
  // A call event's detail: the page bridge sends "id\ncommand as JSON\nbody" (a string crosses
  // between script worlds as it is), or [id, command, bytes]. Nothing when it is neither.
  function readCall(d) {
    if (typeof d === 'string') {
      const a = d.indexOf('\n');
      const b = a < 0 ? -1 : d.indexOf('\n', a + 1);
      if (b < 0) return null;
      let command;
      try { command = JSON.parse(d.slice(a + 1, b)); } catch (_) { return null; }
      return [Number(d.slice(0, a)), String(command), d.slice(b + 1)];
    }
    return Array.isArray(d) && d.length === 3 ? [d[0], String(d[1]), d[2]] : null;
  }
  function callBody(body) {
    if (body instanceof Uint8Array) {
      let text = '';
      for (let i = 0; i < body.length; i += 32768) {
        text += String.fromCharCode.apply(null, body.subarray(i, i + 32768));
      }
      return [text, true];
    }
    if (typeof body === 'string') return [body, false];
    const text = JSON.stringify(body === undefined ? {} : body);
    return [text === undefined ? 'null' : text, false];
  }
)JS";
  return kScript;
}

std::string page_bridge_script(std::string_view direct_channel) {
  static constexpr std::string_view kHead = R"JS((() => {
  // The document-start scripts run again in a document that has run them before when another
  // document calls document.open() on it, which drops every listener of the window: the bridge
  // made then goes on, and listens again.
  const again = window.__vantrope_again__;
  if (typeof again === 'function') return again();
  if (Object.prototype.hasOwnProperty.call(window, '__vantrope__')) return;
  const CALL = '__vantrope_call__';
  const ANSWER = '__vantrope_answer__';
  const TEXT = '__vantrope_text__';
  // What a call needs, taken before the page's own scripts run: whatever the page does to the
  // globals later, each call leaves in a form the shell's script reads, and so is answered.
  const stringify = JSON.stringify;
  const apply = Reflect.apply;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const CallEvent = CustomEvent;
  const Bytes = Uint8Array;
  const Buffer = ArrayBuffer;
  const isView = ArrayBuffer.isView;
  const sliceBuffer = ArrayBuffer.prototype.slice;
  const text = String;
  const Answer = Promise;
  const rejectWith = Promise.reject;
  const define = Object.defineProperty;
  const listenTo = EventTarget.prototype.addEventListener;
  const stopNow = Event.prototype.stopImmediatePropagation;
  const cancel = Event.prototype.preventDefault;
  const detailOf = Object.getOwnPropertyDescriptor(CustomEvent.prototype, 'detail').get;
  const isArray = Array.isArray;
  // By number; objects without a prototype, which page script can't reach into as it can Map's.
  const pending = { __proto__: null };
  const listeners = { __proto__: null };
  let nextId = 1;
  let textFor = null;
  // A promise settled by settle(id, ok, value) with the number start(id) was given.
  const answerFor = (start) => new Answer((resolve, reject) => {
    const id = nextId++;
    pending[id] = { resolve, reject };
    try { start(id); } catch (e) {
      delete pending[id];
      reject(describe(e));
    }
  });
  const settle = (id, ok, value) => {
    const call = pending[id];
    if (!call) return;
    delete pending[id];
    if (ok) call.resolve(value); else call.reject(value);
  };
  // A backend whose native side can hear this world directly sets send(command, body), body
  // being the arguments' JSON text or their bytes, to a function giving the call's promise; the
  // others take the call event below.
  let send = null;
)JS";
  static constexpr std::string_view kTail = R"JS(
  // The shell's script of this frame answers with events on this window; the
  // DOM hands their details across script worlds as copies.
  const onAnswer = (e) => {
    apply(stopNow, e, []);
    const d = apply(detailOf, e, []);
    if (!isArray(d)) return;
    if (d[0] === 'r') {
      settle(d[1], d[2], d[3]);
    } else if (d[0] === 't') {
      // The text itself follows at once as the detail of its own event.
      textFor = [d[1], d[2]];
    } else if (d[0] === 'e') {
      const cb = listeners[d[1]];
      if (cb) cb({ event: d[2], payload: d[3] });
    }
  };
  // A text answer travels as a bare string: the DOM copies an object detail from world to world,
  // but hands a string over as it is, which for a large answer saves a copy of the whole text.
  const onText = (e) => {
    apply(stopNow, e, []);
    const t = textFor;
    textFor = null;
    const d = apply(detailOf, e, []);
    if (t && typeof d === 'string') settle(t[0], t[1], d);
  };
  // The same functions each time, so that a window that kept its listeners gets none twice.
  const attach = () => {
    apply(listenTo, window, [ANSWER, onAnswer, true]);
    apply(listenTo, window, [TEXT, onText, true]);
  };
  attach();
  define(window, '__vantrope_again__', {
    value: attach, enumerable: false, configurable: false, writable: false,
  });
  // The arguments as a JSON text, made here: only a string or bytes cross to the shell's script,
  // which always arrive. What JSON would drop or cannot hold is refused with the reason.
  const refused = {};
  let refusedKind = '';
  const kinds = { __proto__: null, function: 'a function', symbol: 'a symbol', bigint: 'a BigInt' };
  function refuse(key, value) {
    const kind = kinds[typeof value];
    if (kind) {
      refusedKind = kind;
      throw refused;
    }
    return value;
  }
  function describe(error) {
    if (error === refused) return 'they hold ' + refusedKind;
    try { return text(error); } catch (_) { return 'they cannot be read'; }
  }
  function argumentsText(args) {
    try {
      return stringify(args, refuse);
    } catch (error) {
      throw 'the arguments cannot be sent: ' + describe(error);
    }
  }

  function invoke(command, args) {
    let body;
    try {
      if (args instanceof Buffer) {
        body = new Bytes(apply(sliceBuffer, args, [0]));
      } else if (isView(args)) {
        body = new Bytes(apply(sliceBuffer, args.buffer,
                               [args.byteOffset, args.byteOffset + args.byteLength]));
      } else {
        body = argumentsText(args === undefined ? {} : args);
      }
      // The engine's own promise for the call, carried on with then, is answered measurably
      // sooner than one made here around it.
      if (send) return send(text(command), body);
    } catch (e) {
      return apply(rejectWith, Answer, [describe(e)]);
    }
    return answerFor((id) => {
      const detail = typeof body === 'string' ? id + '\n' + stringify(text(command)) + '\n' + body
                                              : [id, text(command), body];
      apply(dispatch, window, [new CallEvent(CALL, { detail })]);
    });
  }

  async function listen(event, callback) {
    const handler = nextId++;
    listeners[handler] = callback;
    let eventId;
    try {
      eventId = await invoke('plugin:event|listen', { event, handler });
    } catch (e) {
      delete listeners[handler];
      throw e;
    }
    return () => {
      delete listeners[handler];
      return invoke('plugin:event|unlisten', { event, eventId });
    };
  }

  define(window, '__vantrope__', {
    value: Object.freeze({ invoke, listen }),
    enumerable: false, configurable: false, writable: false,
  });
})();
)JS";
  std::string script(kHead);
  script += direct_channel;
  script += kTail;
  return script;
}

}  // namespace vantrope::shell
