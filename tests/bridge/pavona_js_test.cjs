// pavona.js against a stand-in for fetch: what it sends for each call, the conversions a
// scripting host made, and how refusals and failures reach the page.
"use strict";
const test = require("node:test");
const assert = require("node:assert");
const Pavona = require(process.env.RF_PAVONA_JS);

// Answers /hello with `hello` and every call with `answer(body)`; records the requests.
function fakeFetch({hello = {service: "pavona-bridge", readOnly: false}, answer} = {}) {
    const sent = [];
    const fetch = async (url, init) => {
        const body = JSON.parse(init.body);
        sent.push({url, init, body});
        const [status, data] = url.endsWith("/hello") ? [200, hello] : answer(body);
        return {ok: status >= 200 && status < 300, status, json: async () => data};
    };
    return {fetch, sent};
}

test("every method is there and sends its name and arguments in order", async () => {
    const f = fakeFetch({answer: (b) => [200, {result: `0|${b.method}|`}]});
    const card = await Pavona.connect({port: 1234, fetch: f.fetch});
    assert.strictEqual(Pavona.methods.length, 57);
    for (const name of Pavona.methods) {
        assert.strictEqual(typeof card[name], "function", name);
    }
    assert.strictEqual(await card.rf_rd_cardnum(), "0|rf_rd_cardnum|");
    await card.Rf_Card_Back(1, "u", "o", "n", 2, 3, 4, 5);
    const last = f.sent[f.sent.length - 1];
    assert.strictEqual(last.url, "http://127.0.0.1:1234/call");
    assert.deepStrictEqual(last.body, {method: "Rf_Card_Back", args: [1, "u", "o", "n", 2, 3, 4, 5]});
    assert.strictEqual(last.init.method, "POST");
    assert.strictEqual(last.init.credentials, "omit");
    assert.strictEqual(f.sent[0].url, "http://127.0.0.1:1234/hello");
});

test("numeric texts become integers and numbers become texts, as the scripting host did", async () => {
    const f = fakeFetch({answer: () => [200, {result: "0|"}]});
    const card = await Pavona.connect({fetch: f.fetch});
    await card.rf_link_com(" 2 ");
    await card.rf_load_key_look(12345678, "FFFFFFFFFFFF");
    await card.rf_beep("x");
    await card.rf_beep(null);
    const bodies = f.sent.slice(1).map((s) => s.body.args);
    assert.deepStrictEqual(bodies, [[2], ["12345678", "FFFFFFFFFFFF"], ["x"], [null]]);
    assert.strictEqual(f.sent[1].url, `http://127.0.0.1:${Pavona.DEFAULT_PORT}/call`);
});

test("refusals and failures reject with the service's code", async () => {
    const f = fakeFetch({
        hello: {service: "pavona-bridge", readOnly: true},
        answer: () => [403, {error: {code: "read_only", message: "no"}}],
    });
    const card = await Pavona.connect({host: "[::1]", port: 9, fetch: f.fetch});
    assert.strictEqual(card.readOnly, true);
    await assert.rejects(card.rf_wr_bala_mf1("1"), (e) =>
        e instanceof Pavona.PavonaError && e.code === "read_only" && e.status === 403);
    assert.strictEqual(f.sent[1].url, "http://[::1]:9/call");

    const down = async () => {
        throw new TypeError("Failed to fetch");
    };
    await assert.rejects(Pavona.connect({fetch: down}), (e) => e.code === "unreachable");

    const refused = fakeFetch({hello: {error: {code: "origin_refused", message: "x"}}});
    const hello403 = async (url, init) => {
        const r = await refused.fetch(url, init);
        return {...r, ok: false, status: 403};
    };
    await assert.rejects(Pavona.connect({fetch: hello403}), (e) => e.code === "origin_refused");

    const notJson = async () => ({ok: true, status: 200, json: async () => {
        throw new SyntaxError("x");
    }});
    await assert.rejects(Pavona.connect({fetch: notJson}), (e) => e.code === "bad_answer");
});
