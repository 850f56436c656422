/*
 * Checks the path from raw RGB bytes to sorted horse and person lists. Frames go through
 * preprocess_frame, which yields planar normalised floats, and those go with a session into
 * run_detection, which reads the model's box and label outputs. Most tests use small models that
 * give fixed answers for a black frame, so expected lists can be written down; one paints real
 * rectangles instead. The helpers load a model and run both steps, and the tests then compare
 * centres, scores and error texts.
 */
#include "video_inference/frame_detection.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "host/video_inference/support.hpp"

using namespace video_inference;
using vi_test::model_path;

namespace {

// Records a failure and returns null when the model does not load, without ending the test. A
// model that is expected not to load has to go through create_detection_session directly.
std::unique_ptr<DetectionSession> load(const std::string& name) {
  auto s = create_detection_session(model_path(name));
  EXPECT_TRUE(s.has_value()) << (s ? "" : s.error());
  return s ? std::move(*s) : nullptr;
}

// Without a frame, a black S x S picture is used, 3 bytes a pixel: S = 8 gives 192 bytes. The
// error of run_detection is handed back unchanged, so callers can test its text.
std::expected<FrameObjects, std::string> detect(DetectionSession& s, std::uint32_t S, float threshold,
                                                const std::vector<std::uint8_t>* frame = nullptr) {
  std::vector<std::uint8_t> blank(static_cast<std::size_t>(S) * S * 3, 0);
  auto values = preprocess_frame(frame ? *frame : blank, S);
  EXPECT_TRUE(values.has_value());
  return run_detection(s, std::move(*values), S, threshold);
}

// The tests use the centre x as a label for a query, so this list shows both which queries were
// reported and in what order.
std::vector<float> xs(const std::vector<Detection>& list) {
  std::vector<float> out;
  for (const auto& d : list) out.push_back(d.cx);
  return out;
}

// Must round exactly as the score computed by run_detection does, because the threshold test
// passes this value as the threshold and expects a score equal to it to be kept.
float sigmoid(float logit) { return 1.0f / (std::exp(-logit) + 1.0f); }

}  // namespace

TEST(Preprocess, NormalisesEachPlane) {
  const std::uint32_t S = 2;
  // Pixels (0,0,0), (255,255,255), (128,128,128), and one to place the green value.
  std::vector<std::uint8_t> frame{0, 0, 0, 255, 255, 255, 128, 128, 128, 1, 77, 3};
  auto v = preprocess_frame(frame, S);
  ASSERT_TRUE(v.has_value());
  ASSERT_EQ(v->size(), 12u);
  // Each value is (byte / 255 - mean) / deviation for its channel. For green, byte 128 gives
  // (0.501961 - 0.456) / 0.224 = 0.205182.
  struct Case {
    std::size_t pixel;
    float r, g, b;
  } cases[] = {{0, -2.117904f, -2.035714f, -1.804444f},
               {1, 2.248908f, 2.428571f, 2.640000f},
               {2, 0.074065f, 0.205182f, 0.426493f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pixel);
    EXPECT_NEAR((*v)[c.pixel], c.r, 1e-6);
    // Planes follow one another, S * S = 4 values each, so green starts at 4 and blue at 8.
    EXPECT_NEAR((*v)[4 + c.pixel], c.g, 1e-6);
    EXPECT_NEAR((*v)[8 + c.pixel], c.b, 1e-6);
  }
  // Row 1, column 1: the green value lands at S*S + 1*S + 1, in planar order.
  EXPECT_EQ((*v)[4 + 3], (77.0f / 255.0f - 0.456f) / 0.224f);
}

TEST(Preprocess, RefusesAFrameOfTheWrongSize) {
  std::vector<std::uint8_t> frame(2 * 2 * 3 - 1);
  auto v = preprocess_frame(frame, 2);
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error(), "frame buffer holds 11 bytes, expected 12 for size 2");
  // The second size check sits in run_detection: 5 floats are refused because size 2 needs 2 * 2 *
  // 3 = 12. A working model is loaded so that the input is the only thing wrong.
  auto session = load("const-names-pred");
  auto r = run_detection(*session, std::vector<float>(5), 2, 0.45f);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "ort tensor: input holds 5 values, expected 12");
}

TEST(Detection, OutputNamesFollowTheListPriority) {
  // The expected centres tell which outputs were read, so a change in name priority shows up as
  // different lists.
  struct Case {
    const char* model;
    std::vector<float> horses, persons;
  } cases[] = {
      {"const-names-dets-boxes", {0.0f}, {0.01f}},     // "dets" before "boxes"
      {"const-names-scores-logits", {0.0f}, {0.01f}},  // "logits" before "scores"
      {"const-names-pred", {0.0f}, {0.01f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    auto s = load(c.model);
    auto r = detect(*s, 8, 0.45f);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(xs(r->horses), c.horses);
    EXPECT_EQ(xs(r->persons), c.persons);
  }
}

TEST(Detection, DecodingTiesOrderClassesAndBoxes) {
  auto s = load("const-decoding");
  auto r = detect(*s, 8, 0.45f);
  ASSERT_TRUE(r.has_value()) << r.error();
  // Horses: query 6 (0.9) first, then the three 0.5 queries in query order.
  EXPECT_EQ(xs(r->horses), (std::vector<float>{-0.1f, 0.01f, 0.05f, 0.07f}));
  // Nothing is clamped to the 0..1 range: the centre of -0.1 above and this width of 1.3 both come
  // through.
  EXPECT_FLOAT_EQ(r->horses[0].w, 1.3f);  // boxes pass unchanged
  EXPECT_FLOAT_EQ(r->horses[0].score, sigmoid(2.2f));
  EXPECT_FLOAT_EQ(r->horses[1].score, 0.5f);
  // Query 0 ties person and horse: the lower class wins. Classes 0, 2, 90 and the
  // NaN row are never reported.
  const bool border_kept = 0.45f <= sigmoid(-0.2007f);
  // Must hold before persons[0] is read. That entry is query 0, whose tie went to the person
  // class.
  ASSERT_FALSE(r->persons.empty());
  EXPECT_FLOAT_EQ(r->persons[0].cx, 0.0f);
  // sigmoid(-0.2007) is about 0.449993, just under 0.45, so query 9 is dropped here and one person
  // remains.
  EXPECT_EQ(r->persons.size(), border_kept ? 2u : 1u);
}

TEST(Detection, ThresholdBorderAndExtremes) {
  auto s = load("const-decoding");
  const float border = sigmoid(-0.2007f);  // query 9's score
  // The comparison is score >= threshold. Going down to 0 or -1 adds nothing to the counts, since
  // the remaining queries are kept out by their class or their NaN, not by a low score.
  struct Case {
    float threshold;
    std::size_t horses, persons;
  } cases[] = {
      {border, 4, 2},                        // equal to the score: kept
      {std::nextafter(border, 1.0f), 4, 1},  // just above: dropped
      {1.01f, 0, 0},                         // above 1: nothing
      {0.0f, 4, 2},
      {-1.0f, 4, 2},  // every class 1 or 19 query
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.threshold);
    auto r = detect(*s, 8, c.threshold);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->horses.size(), c.horses);
    EXPECT_EQ(r->persons.size(), c.persons);
  }
}

TEST(Detection, ManyQueriesAndEmptyOutputs) {
  auto forty = load("const-forty-persons");
  auto r = detect(*forty, 8, 0.45f);
  ASSERT_TRUE(r.has_value()) << r.error();
  // No cap below 40 is applied to the list. The centres run from 0.39 down to 0.0 because the
  // order follows the score, highest first.
  ASSERT_EQ(r->persons.size(), 40u);
  EXPECT_FLOAT_EQ(r->persons.front().cx, 0.39f);
  EXPECT_FLOAT_EQ(r->persons.back().cx, 0.0f);
  for (std::size_t i = 1; i < 40; ++i) EXPECT_GE(r->persons[i - 1].score, r->persons[i].score);

  // A threshold of -1 lets every score through, so empty lists can only come from the model having
  // no queries or no classes. That is a success, not an error.
  for (const char* model : {"const-empty-queries", "const-no-classes"}) {
    SCOPED_TRACE(model);
    auto s = load(model);
    auto e = detect(*s, 8, -1.0f);
    ASSERT_TRUE(e.has_value()) << e.error();
    EXPECT_TRUE(e->horses.empty());
    EXPECT_TRUE(e->persons.empty());
  }
}

TEST(Detection, BrokenModelsGiveErrorTexts) {
  // With exact set the whole text is fixed. Otherwise only the prefix is, and some detail must
  // follow it.
  struct Case {
    const char* model;
    std::string error_prefix;
    bool exact;
  } cases[] = {
      {"const-no-labels", "ort: cannot find labels output", true},
      {"const-no-outputs-known", "ort: cannot find boxes output", true},
      {"broken-int-boxes", "ort boxes extract: ", false},
      {"broken-int-logits", "ort labels extract: ", false},
      {"broken-fixed-input", "ort run: ", false},
      {"broken-no-input", "ort run: ", false},
      // Shapes the decoding cannot read are refused, never read past.
      {"const-boxes-flat", "ort boxes extract: ", false},
      {"const-boxes-three-wide", "ort boxes extract: ", false},
      {"const-logits-short", "ort labels extract: ", false},
      {"const-logits-scalar", "ort labels extract: ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    auto s = load(c.model);
    // These models load without complaint; the error has to come from the run.
    ASSERT_TRUE(s);
    auto r = detect(*s, 16, 0.45f);
    ASSERT_FALSE(r.has_value());
    if (c.exact)
      EXPECT_EQ(r.error(), c.error_prefix);
    else {
      EXPECT_TRUE(r.error().starts_with(c.error_prefix)) << r.error();
      EXPECT_GT(r.error().size(), c.error_prefix.size());
    }
  }
  // Here loading itself must fail, so the load helper, which would record that as a test failure,
  // is bypassed.
  auto garbage = create_detection_session(model_path("broken-garbage"));
  ASSERT_FALSE(garbage.has_value());
  EXPECT_TRUE(garbage.error().starts_with("ort load model: ")) << garbage.error();
}

TEST(Detection, ColourTrackerFindsTheBoxes) {
  auto s = load("colour-tracker");
  ASSERT_EQ(s->inputs.size(), 1u);
  const std::uint32_t S = 64;
  std::vector<std::uint8_t> frame(S * S * 3, 100);  // gray
  // Fills x0 <= x < x1 and y0 <= y < y1 with one colour, in interleaved RGB rows. The end edges
  // are excluded, so 16 to 32 is 16 pixels wide.
  auto paint = [&](int x0, int y0, int x1, int y1, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        auto* p = &frame[(static_cast<std::size_t>(y) * S + x) * 3];
        p[0] = r, p[1] = g, p[2] = b;
      }
  };
  paint(16, 8, 32, 24, 230, 20, 20);   // horse
  paint(40, 40, 48, 60, 20, 220, 30);  // person
  auto r = detect(*s, S, 0.45f, &frame);
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(r->horses.size(), 1u);  // the junk query (class 2) is filtered
  // Boxes are fractions of the frame, given by centre and size: x from 16 to 32 has its centre at
  // 24 / 64 = 0.375 and a width of 16 / 64 = 0.25.
  EXPECT_FLOAT_EQ(r->horses[0].cx, 0.375f);
  EXPECT_FLOAT_EQ(r->horses[0].cy, 0.25f);
  EXPECT_FLOAT_EQ(r->horses[0].w, 0.25f);
  EXPECT_FLOAT_EQ(r->horses[0].h, 0.25f);
  EXPECT_GT(r->horses[0].score, 0.99f);
  ASSERT_EQ(r->persons.size(), 1u);
  // The person spans x 40 to 48, so the centre is 44 / 64 = 0.6875.
  EXPECT_FLOAT_EQ(r->persons[0].cx, 0.6875f);
  EXPECT_FLOAT_EQ(r->persons[0].h, 20.0f / 64);

  // Painting everything gray again removes the first horse and the person, so the blue box is the
  // only thing left to find.
  paint(0, 0, 64, 64, 100, 100, 100);
  paint(2, 2, 10, 10, 20, 20, 230);  // a blue horse alone
  r = detect(*s, S, 0.45f, &frame);
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(r->horses.size(), 1u);
  EXPECT_FLOAT_EQ(r->horses[0].cx, 6.0f / 64);
  EXPECT_TRUE(r->persons.empty());
}
