// The session protocol's shared wire forms.
#include <gtest/gtest.h>

#include <cstdlib>

#include "orvane/protocol.h"
#include "test_support.h"

namespace orvane {
namespace {

using test::bytes;

TEST(Protocol, AnswerClassification) {
    struct Case {
        const char* what;
        Bytes payload;
        AnswerKind kind;
        std::string detail;  // from / ticket
    };
    Bytes arbitrary(32);
    for (std::size_t i = 0; i < 32; ++i) arbitrary[i] = static_cast<std::uint8_t>(255 - i * 3);
    const std::string ticket(48, 'a');
    const Case cases[] = {
        {"request", bytes(R"(REQ:{"from":"ann @ pc1"})"), AnswerKind::request, "ann @ pc1"},
        {"request with broken JSON", bytes("REQ:{oops"), AnswerKind::request, "?"},
        {"request without from", bytes("REQ:{}"), AnswerKind::request, "?"},
        {"request whose JSON mentions TKT:", bytes(R"(REQ:{"from":"TKT:x"})"), AnswerKind::request,
         "TKT:x"},
        {"ticket", bytes("TKT:" + ticket), AnswerKind::ticket, ticket},
        {"empty ticket", bytes("TKT:"), AnswerKind::ticket, ""},
        {"32 arbitrary bytes", arbitrary, AnswerKind::digest, ""},
        {"lower-case prefix is a digest", bytes("req:{}"), AnswerKind::digest, ""},
        {"empty", {}, AnswerKind::digest, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Answer a = classify_answer(c.payload);
        EXPECT_EQ(a.kind, c.kind);
        if (c.kind == AnswerKind::request) {
            EXPECT_EQ(a.from, c.detail);
        } else if (c.kind == AnswerKind::ticket) {
            EXPECT_EQ(a.ticket, c.detail);
        } else {
            EXPECT_EQ(a.digest, c.payload);
        }
    }
}

TEST(Protocol, AnswersRoundTrip) {
    EXPECT_EQ(classify_answer(make_request_answer("bo @ host")).from, "bo @ host");
    EXPECT_EQ(classify_answer(make_ticket_answer("abc")).ticket, "abc");
    const Bytes nonce(32, 9);
    const Bytes digest = make_digest_answer("secret", nonce);
    const auto expected = auth_digest("secret", nonce);
    EXPECT_EQ(digest, Bytes(expected.begin(), expected.end()));
    EXPECT_EQ(classify_answer(digest).kind, AnswerKind::digest);
}

TEST(Protocol, RequesterTextUsesUsernameOrUser) {
    const char* saved = std::getenv("USER");
    const std::string keep = saved ? saved : "";
    ::setenv("USER", "ann", 1);
    EXPECT_EQ(requester_text("pc1"), "ann @ pc1");
    ::unsetenv("USER");
    EXPECT_EQ(requester_text("pc1"), "user @ pc1");
    if (saved) ::setenv("USER", keep.c_str(), 1);
}

TEST(Protocol, SessionInfoRoundTripAndFallbacks) {
    SessionInfo info;
    info.w = 2560;
    info.h = 1440;
    info.name = "desk";
    info.ticket = std::string(48, 'f');
    info.features = {"clip", "files"};
    const json wire = session_info_json(info);
    EXPECT_EQ(wire["ok"], true);
    EXPECT_FALSE(wire.contains("fingerprint"));
    const SessionInfo back = parse_session_info(wire, "10.0.0.5");
    EXPECT_EQ(back.w, 2560);
    EXPECT_EQ(back.name, "desk");
    EXPECT_TRUE(back.has_feature("files"));
    EXPECT_FALSE(back.has_feature("h264"));

    const SessionInfo bare = parse_session_info(json{{"ok", true}}, "10.0.0.5");
    EXPECT_EQ(bare.w, 1920);
    EXPECT_EQ(bare.h, 1080);
    EXPECT_EQ(bare.name, "10.0.0.5");

    // Sizes that are no screen side read as missing.
    for (const json& bad : {json(0), json(-4), json(70000), json(1e30), json(1280.5), json("1280"), json(nullptr)}) {
        const SessionInfo odd = parse_session_info(json{{"ok", true}, {"w", bad}, {"h", bad}, {"name", 7}}, "h");
        EXPECT_EQ(odd.w, 1920) << bad;
        EXPECT_EQ(odd.h, 1080) << bad;
        EXPECT_EQ(odd.name, "h");
    }
}

TEST(Codecs, NamesParseToTheirCodecAndAnythingElseIsJpeg) {
    const struct {
        std::string_view name;
        Codec codec;
    } cases[] = {
        {"jpeg", Codec::jpeg}, {"h264", Codec::h264}, {"", Codec::jpeg},     {"H264", Codec::jpeg},
        {"JPEG", Codec::jpeg}, {"h265", Codec::jpeg}, {"h264 ", Codec::jpeg}, {" h264", Codec::jpeg},
        {"vp9", Codec::jpeg},  {"h26", Codec::jpeg},  {std::string_view("h264\0", 5), Codec::jpeg},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_codec(c.name), c.codec) << "\"" << c.name << "\"";

    // The names are wire text: each is exact and reads back as its codec.
    EXPECT_STREQ(codec_name(Codec::jpeg), "jpeg");
    EXPECT_STREQ(codec_name(Codec::h264), "h264");
    EXPECT_STREQ(FEATURE_H264, "h264");
    for (const CodecName& row : CODECS) {
        EXPECT_EQ(parse_codec(row.name), row.codec) << row.name;
        EXPECT_STREQ(codec_name(row.codec), row.name);
    }
    EXPECT_EQ(ev_settings(75, 1.0, 30, true, codec_name(Codec::h264))["codec"], "h264");
}

TEST(Codecs, FeaturesAndTheViewersChoiceComeFromTheTable) {
    const CodecSupport all = [](Codec) { return true; };
    const CodecSupport none = [](Codec) { return false; };
    const CodecSupport jpeg_only = [](Codec c) { return c == Codec::jpeg; };

    // The agent announces every announced codec it supports, and nothing for JPEG.
    std::vector<std::string> announced;
    for (const CodecName& row : CODECS)
        if (row.announced) announced.emplace_back(row.name);
    EXPECT_EQ(codec_features(all), announced);
    EXPECT_EQ(codec_features(all), (std::vector<std::string>{"h264", "lossless"}));
    EXPECT_TRUE(codec_features(none).empty());
    EXPECT_TRUE(codec_features(jpeg_only).empty());

    const struct {
        std::vector<std::string> features;
        CodecSupport decodable;
        Codec chosen;
    } cases[] = {
        {{"clip", "files", "h264"}, all, Codec::h264},
        {{"h264"}, all, Codec::h264},
        {{"lossless", "h264"}, all, Codec::h264},     // the table's order, not the agent's
        {{"clip", "lossless"}, all, Codec::lossless},
        {{"clip", "lossless"}, jpeg_only, Codec::jpeg},
        {{"clip", "files"}, all, Codec::jpeg},        // not offered
        {{}, all, Codec::jpeg},
        {{"clip", "files", "h264"}, jpeg_only, Codec::jpeg},  // not decodable here
        {{"clip", "files", "h264"}, none, Codec::jpeg},
        {{"H264", "jpeg"}, all, Codec::jpeg},         // names are exact; JPEG needs no feature
    };
    for (const auto& c : cases) {
        SessionInfo info;
        info.features = c.features;
        EXPECT_EQ(choose_codec(info, c.decodable), c.chosen) << json(c.features).dump();
    }
}

TEST(Protocol, RejectionsCarryTheirText) {
    struct Case {
        json reply;
        const char* error;
    };
    const Case cases[] = {
        {rejection_json(ERR_WRONG_PASSWORD), "wrong password"},
        {rejection_json(err_locked_out(287)), "locked out, retry in 287s"},
        {json{{"ok", false}}, "rejected"},
        {json{{"error", "session expired"}}, "session expired"},
        {json::array(), "rejected"},
        {json{{"ok", 1}}, "rejected"},
    };
    for (const auto& c : cases) {
        try {
            parse_session_info(c.reply, "h");
            ADD_FAILURE() << "accepted " << c.reply.dump();
        } catch (const ConnectionError& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
    EXPECT_EQ(err_could_not_open_session(3), "could not open session 3");
}

TEST(Protocol, FirstMessageMustBeTheNonce) {
    const Bytes nonce(32, 1);
    EXPECT_EQ(expect_nonce({MSG_AUTH, nonce}), nonce);
    auto error_of = [](const Message& m) {
        try {
            expect_nonce(m);
        } catch (const ConnectionError& e) {
            return std::string(e.what());
        }
        return std::string("accepted");
    };
    EXPECT_EQ(error_of({MSG_INFO, bytes(to_json(rejection_json(err_locked_out(12))))}),
              "locked out, retry in 12s");
    EXPECT_EQ(error_of({MSG_FRAME, nonce}), "unexpected reply from agent");
    EXPECT_EQ(error_of({MSG_INFO, bytes(R"({"ok": true})")}), "rejected");
    EXPECT_EQ(error_of({MSG_INFO, bytes("not json")}), "rejected");
}

TEST(Protocol, PictureHeadersAreBigEndian) {
    const std::uint8_t jpeg[] = {0xFF, 0xD8, 0xFF};
    const Bytes rect = make_rect_payload({0x0102, 0x0304, 1920, 1080}, jpeg, sizeof jpeg);
    EXPECT_EQ(Bytes(rect.begin(), rect.begin() + 8), (Bytes{1, 2, 3, 4, 0x07, 0x80, 0x04, 0x38}));
    const RectHeader h = parse_rect_header(rect);
    EXPECT_EQ(h.x, 0x0102);
    EXPECT_EQ(h.picture_h, 1080);
    EXPECT_EQ(rect.size(), 8u + sizeof jpeg);

    const Bytes video = make_video_payload({1280, 720}, jpeg, sizeof jpeg);
    EXPECT_EQ(Bytes(video.begin(), video.begin() + 4), (Bytes{0x05, 0x00, 0x02, 0xD0}));
    EXPECT_EQ(parse_video_header(video).w, 1280);

    EXPECT_THROW(parse_rect_header(Bytes(7)), ValueError);
    EXPECT_THROW(parse_video_header(Bytes(3)), ValueError);
}

TEST(Protocol, InputKinds) {
    EXPECT_EQ(input_kind(ev_move(0.5, 0.5)), InputKind::move);
    EXPECT_EQ(input_kind(ev_button(true, 0, 0, 1)), InputKind::down);
    EXPECT_EQ(input_kind(ev_button(false, 0, 0, 1)), InputKind::up);
    EXPECT_EQ(input_kind(ev_key(true, 65)), InputKind::kdown);
    EXPECT_EQ(ev_simple(InputKind::release_all), json({{"t", "release_all"}}));
    EXPECT_EQ(input_kind(ev_simple(InputKind::ack)), InputKind::ack);
    EXPECT_EQ(input_kind(ev_get({"/a"})), InputKind::get);
    EXPECT_EQ(ev_settings(90, 0.5, 20, true, "jpeg")["scale"], 0.5);
    for (const json& odd : {json{{"t", "dance"}}, json{{"t", 3}}, json{{"x", 1}}, json::array(), json(5)})
        EXPECT_EQ(input_kind(odd), InputKind::unknown) << odd.dump();
}

}  // namespace
}  // namespace orvane
