/* A libnfc host of our own against rfsim --pn532: the MIFARE Classic cases that matter, sent as
 * raw MIFARE commands with nfc_initiator_transceive_bytes (the chip carries them through
 * InDataExchange). The device comes from LIBNFC_DEFAULT_DEVICE (pn532_uart:<rfsim's pty>).
 *
 *   pn532_peer KEY12 UID8     key A and key B of every sector, the card's UID
 *
 * Prints one line per case and "N passed, N failed"; exits 1 when a case failed. */
#include <nfc/nfc.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Runs a fixed sequence of card commands through libnfc and counts which of them behave as
   expected. The device, key and UID are shared by the helpers, so main fills them before the first
   command. The cases depend on each other: each starts from the selection, login and block
   contents that the earlier ones left on the card. A failed case is counted and the run goes on,
   while bad arguments or a device that does not open end it with exit code 2. */
static nfc_device* device;
static uint8_t key[6], uid[4];
static int passed, failed;

static void check(int ok, const char* what) {
    printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    if (ok) {
        ++passed;
    } else {
        ++failed;
    }
}

/* The length is checked first, so that the loop never reads past the text: a four-byte UID needs
   exactly eight characters. On a 0 return, out may already be partly filled. */
static int parse_hex(const char* text, uint8_t* out, size_t n) {
    if (strlen(text) != 2 * n) {
        return 0;
    }
    for (size_t i = 0; i < n; ++i) {
        unsigned v;
        if (sscanf(text + 2 * i, "%2x", &v) != 1) {
            return 0;
        }
        out[i] = (uint8_t)v;
    }
    return 1;
}

/* Returns the number of bytes received or a negative libnfc error, with a limit of 500 ms. Callers
   thus compare with 0 for a command that is only acknowledged and with 16 for a block read. */
static int transceive(const uint8_t* tx, size_t n, uint8_t* rx, size_t rx_size) {
    return nfc_initiator_transceive_bytes(device, tx, n, rx, rx_size, 500);
}

/* Takes whatever ISO 14443A card answers, without comparing its UID. It also brings the card back
   after a refused command, which is why main selects again before most logins. */
static int select_card(void) {
    const nfc_modulation nm = {.nmt = NMT_ISO14443A, .nbr = NBR_106};
    nfc_target target;
    return nfc_initiator_select_passive_target(device, nm, NULL, 0, &target) > 0;
}

/* Type 0x60 logs in with key A and 0x61 with key B. The 12 bytes are command, block, six key bytes
   and four UID bytes. */
static int auth(uint8_t type, uint8_t block, const uint8_t* k) {
    uint8_t tx[12] = {type, block};
    uint8_t rx[16];
    memcpy(tx + 2, k, 6);
    memcpy(tx + 8, uid, 4);
    return transceive(tx, sizeof tx, rx, sizeof rx);
}

static int read_block(uint8_t block, uint8_t* out) {
    const uint8_t tx[2] = {0x30, block};
    return transceive(tx, sizeof tx, out, 16);
}

static int write_block(uint8_t block, const uint8_t* data) {
    uint8_t tx[18] = {0xA0, block};
    uint8_t rx[16];
    memcpy(tx + 2, data, 16);
    return transceive(tx, sizeof tx, rx, sizeof rx);
}

/* The operand goes out lowest byte first: 2000 is 0x7D0 and becomes D0 07 00 00. The result stays
   in the card's internal register, and no block changes until transfer is called. */
static int value_op(uint8_t op, uint8_t block, int32_t operand) {
    uint8_t tx[6] = {op, block};
    uint8_t rx[16];
    for (int i = 0; i < 4; ++i) {
        tx[2 + i] = (uint8_t)((uint32_t)operand >> (8 * i));
    }
    return transceive(tx, sizeof tx, rx, sizeof rx);
}

/* The target need not be the block the value came from; main uses this to put block 5's result
   into block 6. */
static int transfer(uint8_t block) {
    const uint8_t tx[2] = {0xB0, block};
    uint8_t rx[16];
    return transceive(tx, sizeof tx, rx, sizeof rx);
}

/* The value is stored plain, inverted and plain again, then the address in the same alternation.
   1000 in block 5 gives E8 03 00 00, 17 FC FF FF, E8 03 00 00, 05 FA 05 FA. */
static void value_block(uint8_t* b, int32_t value, uint8_t address) {
    const uint32_t v = (uint32_t)value;
    for (int i = 0; i < 4; ++i) {
        b[i] = b[8 + i] = (uint8_t)(v >> (8 * i));
        b[4 + i] = (uint8_t)~(v >> (8 * i));
    }
    b[12] = b[14] = address;
    b[13] = b[15] = (uint8_t)~address;
}

int main(int argc, char** argv) {
    if (argc != 3 || !parse_hex(argv[1], key, 6) || !parse_hex(argv[2], uid, 4)) {
        fprintf(stderr, "usage: pn532_peer KEY12 UID8\n");
        return 2;
    }
    nfc_context* context = NULL;
    nfc_init(&context);
    /* Without a connection string nfc_open falls back on the default device, here the one from the
       environment. The order matters, as nfc_open needs a context. */
    if (context == NULL || (device = nfc_open(context, NULL)) == NULL ||
        nfc_initiator_init(device) < 0) {
        fprintf(stderr, "pn532_peer: cannot open the device named by LIBNFC_DEFAULT_DEVICE\n");
        if (context != NULL) {
            nfc_exit(context);
        }
        return 2;
    }
    const uint8_t wrong[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    uint8_t block[16], expected[16];

    check(select_card(), "the card is found");
    check(auth(0x60, 4, wrong) == NFC_EMFCAUTHFAIL, "key A wrong: authentication error");
    check(read_block(4, block) < 0, "read after the failed authentication refused");
    /* The failed login has thrown the card out of its selected state, so it is selected anew; &&
       skips the login if that fails. */
    check(select_card() && auth(0x60, 4, key) == 0, "key A right");
    check(read_block(4, block) == 16, "block 4 read");
    check(auth(0x60, 8, key) == 0 && read_block(4, block) < 0,
          "a login to sector 2 does not open sector 1");

    /* Value block 5 (transport rights for data blocks: key A or B increments and decrements). */
    check(select_card() && auth(0x60, 5, key) == 0, "key A on sector 1");
    value_block(block, 1000, 5);
    check(write_block(5, block) == 0, "value block 1000 written");
    check(value_op(0xC1, 5, 234) == 0, "increment by 234");
    value_block(expected, 1000, 5);
    check(read_block(5, block) == 16 && memcmp(block, expected, 16) == 0,
          "no change before the transfer");
    check(transfer(5) == 0, "transfer");
    value_block(expected, 1234, 5);
    check(read_block(5, block) == 16 && memcmp(block, expected, 16) == 0, "block 5 holds 1234");
    check(value_op(0xC0, 5, 2000) == 0 && transfer(6) == 0, "decrement by 2000 into block 6");
    /* 1234 - 2000 = -766, stored as 02 FD FF FF. The address stays 5 because the register carries
       it along with the value. */
    value_block(expected, -766, 5);
    check(read_block(6, block) == 16 && memcmp(block, expected, 16) == 0,
          "block 6 holds -766 with block 5's address");
    /* Equal bytes everywhere cannot be a value block, since bytes 4 to 7 would have to be the
       inverse of bytes 0 to 3. */
    memset(block, 0x42, sizeof block);
    check(write_block(4, block) == 0 && value_op(0xC1, 4, 1) < 0,
          "no increment of a block that is no value block");

    /* Access conditions: key A may not rewrite the trailer (011), key B may. */
    check(select_card() && auth(0x60, 7, key) == 0 && read_block(7, block) == 16,
          "trailer read with key A");
    check(write_block(7, block) < 0, "trailer write with key A refused");
    check(select_card() && auth(0x61, 7, key) == 0, "key B");
    /* A trailer read does not give the keys back, so both are filled in before writing; otherwise
       the write would replace them. Bytes 6 to 9, the access conditions, stay as read. */
    memcpy(block, key, 6);
    memcpy(block + 10, key, 6);
    check(write_block(7, block) == 0, "trailer written with key B");

    nfc_close(device);
    nfc_exit(context);
    printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
