// pavona.js: the card control's methods for pages in current browsers, through the local
// pavona-bridge service.
//
//   const card = await Pavona.connect();          // or connect({port: 47290})
//   const r = await card.rf_rd_cardnum();         // "0|1A2B3C4D|", as the control returns it
//
// Each of the 57 methods takes the control's parameters in the same order and resolves to the
// same result string. A call that the service refuses (origin not allowed, a writing method
// from a read-only origin, wrong arguments) or cannot answer rejects with a Pavona.PavonaError
// whose `code` says why. Calls are carried out one at a time, in the order they reach the
// service.
(function (root) {
    "use strict";

    const DEFAULT_PORT = 47290;

    // Name and parameters in the type library's order: "i" a 32-bit integer, "s" a string.
    const METHODS = [
        ["rf_link_com1", "i"],
        ["Clear_CpuCardId", ""],
        ["rf_link_com", "i"],
        ["rf_unlink_com", ""],
        ["rf_rd_cardnum", ""],
        ["rf_rd_serial", ""],
        ["rf_modi_key_look", "ss"],
        ["rf_restore_key", "ssi"],
        ["rf_load_key_look", "ss"],
        ["rf_modi_key_look_other", "ssi"],
        ["rf_modi_keya_look_other", "ssis"],
        ["rf_rd_card", "iiii"],
        ["rf_wr_card", "iiiis"],
        ["rf_load_key", "is"],
        ["rf_rd_bala_mf1", ""],
        ["rf_rd_bala_mf2", ""],
        ["rf_rd_bala_mf1_look", ""],
        ["rf_rd_bala_mf2_look", ""],
        ["rf_wr_bala_mf1_look", "s"],
        ["rf_wr_bala_mf1", "s"],
        ["rf_wr_card_mac", "iiiis"],
        ["rf_rd_cardc", "iiii"],
        ["rf_wr_cardc", "iiiis"],
        ["rd_card", "iiii"],
        ["wr_card", "iiiis"],
        ["read_card", "iiii"],
        ["write_card", "iiiis"],
        ["Rf_Card_Back", "isssiiii"],
        ["rf_beep", "i"],
        ["rf_card", ""],
        ["rf_version", ""],
        ["rd_money", ""],
        ["Un_LockCpuCard", "sss"],
        ["Anly_CpuCard", "sss"],
        ["Encry_Id", "ss"],
        ["readPsamIndexReg", ""],
        ["writePsamIndexReg", "i"],
        ["readPsamIndexIni", ""],
        ["writePsamIndexIni", "i"],
        ["readCommReg", ""],
        ["readCommIni", ""],
        ["writeCommReg", "i"],
        ["writeCommIni", "i"],
        ["readCpuCardTypeReg", ""],
        ["readCpuCardTypeIni", ""],
        ["writeCpuCardTypeReg", "i"],
        ["writeCpuCardTypeIni", "i"],
        ["readCard_TypeReg", ""],
        ["readCard_TypeIni", ""],
        ["writeCard_TypeReg", "i"],
        ["writeCard_TypeIni", "i"],
        ["readM1EnModeReg", ""],
        ["readM1EnModeIni", ""],
        ["writeM1EnModeReg", "i"],
        ["writeM1EnModeIni", "i"],
        ["readCommbkIni", ""],
        ["writeCommbkIni", "i"],
    ];

    class PavonaError extends Error {
        constructor(code, message, status) {
            super(message);
            this.name = "PavonaError";
            this.code = code;
            this.status = status || 0;
        }
    }

    // The conversions a scripting host makes for the control: a numeric text where an integer
    // is due, a number where a text is due. Anything else goes as it is and the service
    // refuses it.
    function convert(value, kind) {
        if (kind === "i" && typeof value === "string" && /^\s*[-+]?\d+\s*$/.test(value)) {
            return Number(value);
        }
        if (kind === "s" && typeof value === "number" && Number.isFinite(value)) {
            return String(value);
        }
        return value;
    }

    async function post(fetchFn, url, body) {
        let response;
        try {
            response = await fetchFn(url, {
                method: "POST",
                headers: {"Content-Type": "application/json"},
                body: JSON.stringify(body),
                mode: "cors",
                credentials: "omit",
                cache: "no-store",
            });
        } catch (e) {
            throw new PavonaError("unreachable",
                "the card service does not answer, or refuses this page's origin: " + e.message);
        }
        let data;
        try {
            data = await response.json();
        } catch (e) {
            throw new PavonaError("bad_answer", "the card service gave no JSON answer",
                response.status);
        }
        if (!response.ok) {
            const error = data && data.error ? data.error : {};
            throw new PavonaError(error.code || "failed",
                error.message || "the card service answered " + response.status, response.status);
        }
        return data;
    }

    // options: {port, host ("127.0.0.1", "[::1]" or "localhost"), url (the whole call address,
    // overrides both), fetch (for tests)}. Resolves once the service has answered and taken this
    // page's origin; `card.readOnly` tells whether the writing methods are refused to it.
    async function connect(options) {
        const o = options || {};
        const base = o.url ? String(o.url).replace(/\/call$/, "")
                           : "http://" + (o.host || "127.0.0.1") + ":" + (o.port || DEFAULT_PORT);
        const fetchFn = o.fetch || root.fetch.bind(root);
        const hello = await post(fetchFn, base + "/hello", {});
        const card = {readOnly: hello.readOnly === true};
        for (const [name, kinds] of METHODS) {
            card[name] = async function (...args) {
                const converted = args.map((a, i) => (i < kinds.length ? convert(a, kinds[i]) : a));
                const data = await post(fetchFn, base + "/call", {method: name, args: converted});
                return data.result;
            };
        }
        return Object.freeze(card);
    }

    const Pavona = Object.freeze({
        connect,
        PavonaError,
        DEFAULT_PORT,
        methods: Object.freeze(METHODS.map(([name]) => name)),
    });
    if (typeof module === "object" && module.exports) {
        module.exports = Pavona;
    } else {
        root.Pavona = Pavona;
    }
})(typeof globalThis !== "undefined" ? globalThis : this);
