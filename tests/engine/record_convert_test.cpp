// Turning captured events into steps: filters, joining rules and limits.
#include "record_fixture.h"

#include <cstdio>

#include "store/model/validate.h"
#include "platform/capture.h"

namespace vorn::test {
namespace {

// The conversion reads key texts from the platform's keyboard: the simulated one.
class RecordConvert : public ::testing::Test {
 protected:
  void SetUp() override { install_sim_platform(); }
};

using Events = std::vector<HookEvent>;

StepList convert(const Events& ev, bool path = true, const std::vector<FocusSample>& samples = {}) {
  return convert_events(ev, samples, 0, false, path).steps;
}

template <class T>
const T& only(const StepList& s, std::size_t i = 0) {
  EXPECT_LT(i, s.size());
  EXPECT_TRUE(s.at(i).a.is<T>()) << "step " << i << " is " << s.at(i).a.tag();
  return s.at(i).a.as<T>();
}

Events concat(std::initializer_list<Events> parts) {
  Events out;
  for (const Events& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST_F(RecordConvert, TripleClickJoinsAndFourthStartsANewStep) {
  Events ev;
  std::uint32_t t = 100;
  for (int i = 0; i < 4; ++i) {
    ev.push_back(bdown(t, 50, 60));
    ev.push_back(bup(t + 80, 50, 60));
    t += 80 + 150;
  }
  StepList s = convert(ev);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(only<Act::Click>(s, 0), (Act::Click{0, 50, 60, 80, 3, 150}));
  EXPECT_EQ(s[0].w, 0u);
  EXPECT_EQ(only<Act::Click>(s, 1), (Act::Click{0, 50, 60, 80, 1, 0}));
  EXPECT_EQ(s[1].w, 150u);
}

TEST_F(RecordConvert, ClickRadiusDecidesBetweenClickAndDrag) {
  StepList click = convert({bdown(0, 100, 100), bup(50, 104, 100)});
  ASSERT_EQ(click.size(), 1u);
  EXPECT_TRUE(click[0].a.is<Act::Click>());

  StepList drag = convert({bdown(0, 100, 100), bup(50, 105, 100)});
  ASSERT_EQ(drag.size(), 1u);
  EXPECT_EQ(only<Act::Drag>(drag), (Act::Drag{0, Path{{0, 100, 100}, {50, 105, 100}}}));

  // Moves between press and release belong to the drag; a right-button drag keeps its button.
  StepList long_drag =
      convert({bdown(0, 10, 10, 1), mv(20, 60, 10), mv(40, 110, 10), mv(60, 110, 80), bup(80, 110, 80, 1)});
  ASSERT_EQ(long_drag.size(), 1u);
  const auto& d = only<Act::Drag>(long_drag);
  EXPECT_EQ(d.b, 1);
  EXPECT_EQ(d.path.front(), (PathPoint{0, 10, 10}));
  EXPECT_EQ(d.path.back().x, 110);
  EXPECT_EQ(d.path.back().y, 80);
  // The corner at (110, 10) is kept by the simplification.
  bool corner = false;
  for (const PathPoint& p : d.path) corner |= p.x == 110 && p.y == 10;
  EXPECT_TRUE(corner);
}

TEST_F(RecordConvert, StillMovesAreDroppedAndPausesSplitPaths) {
  EXPECT_TRUE(convert({mv(0, 10, 10), mv(20, 13, 12), mv(40, 11, 13)}).empty());

  StepList s = convert({mv(0, 10, 10), mv(20, 30, 10), mv(40, 50, 10),  // first stretch
                        mv(300, 50, 40), mv(320, 50, 80)});             // 260 ms later
  ASSERT_EQ(s.size(), 3u);
  EXPECT_TRUE(s[0].a.is<Act::Move>());
  EXPECT_EQ(only<Act::Wait>(s, 1).ms, 260u);
  EXPECT_TRUE(s[2].a.is<Act::Move>());
  // A uniform straight move keeps only its ends.
  EXPECT_EQ(only<Act::Move>(s, 0).path, (Path{{0, 10, 10}, {40, 50, 10}}));
}

TEST_F(RecordConvert, WheelNotchesJoin) {
  Events ev;
  for (int i = 0; i < 10; ++i) ev.push_back(whl(1000 + 100 * i, 300, 400, -120));
  StepList s = convert(ev);
  ASSERT_EQ(s.size(), 1u);
  const auto& w = only<Act::Wheel>(s);
  EXPECT_EQ(w.d, -1200);
  EXPECT_EQ(w.n, 10u);
  EXPECT_EQ(w.ms, 900u);
  EXPECT_EQ(w.x, 300);
  EXPECT_FALSE(w.h);

  // A change of direction or a gap of 250 ms starts a new wheel step.
  StepList split = convert({whl(0, 1, 1, 120), whl(100, 1, 1, -120), whl(350, 1, 1, -120)});
  EXPECT_EQ(split.size(), 4u);  // wheel, wheel, wait 250, wheel
}

TEST_F(RecordConvert, TypedWordsBecomeOneKeysStepWithText) {
  StepList hello = convert(type_word("hello", 0));
  ASSERT_EQ(hello.size(), 1u);
  EXPECT_EQ(only<Act::Keys>(hello).ev.size(), 10u);
  EXPECT_EQ(only<Act::Keys>(hello).txt, std::optional<std::string>("hello"));

  // hello, 500 ms, world: one step. Last release of hello at 270, world starts at 770.
  StepList joined = convert(concat({type_word("hello", 0), type_word("world", 770)}));
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_EQ(only<Act::Keys>(joined).txt, std::optional<std::string>("helloworld"));
  EXPECT_EQ(only<Act::Keys>(joined).ev[10].dt, 500u);

  // 1,000 ms instead: a wait and a second keys step.
  StepList split = convert(concat({type_word("hello", 0), type_word("world", 1270)}));
  ASSERT_EQ(split.size(), 3u);
  EXPECT_EQ(only<Act::Wait>(split, 1).ms, 1000u);
  EXPECT_EQ(only<Act::Keys>(split, 2).txt, std::optional<std::string>("world"));
}

TEST_F(RecordConvert, ShiftAndCapsLockChangeTheText) {
  Events ev = {kdown(0, 0xA0), kdown(10, 'H'), kup(20, 'H'), kup(30, 0xA0)};
  auto rest = type_word("i1", 100);
  ev.insert(ev.end(), rest.begin(), rest.end());
  ev.push_back(kdown(300, 0xA1));
  ev.push_back(kdown(310, '1'));
  ev.push_back(kup(320, '1'));
  ev.push_back(kup(330, 0xA1));
  StepList s = convert(ev);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(only<Act::Keys>(s).txt, std::optional<std::string>("Hi1!"));
}

TEST_F(RecordConvert, BackspaceEditsTheTextOrStandsAlone) {
  // abc, then Backspace twice: "a" in the same step.
  Events two = concat({type_word("abc", 0), {kdown(400, 8), kup(430, 8), kdown(500, 8), kup(530, 8)}});
  StepList s = convert(two);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(only<Act::Keys>(s).txt, std::optional<std::string>("a"));
  EXPECT_EQ(only<Act::Keys>(s).ev.size(), 10u);

  // Holding Backspace until it repeated to three presses: the text does not have more characters
  // than the presses, so the group is a keys step of its own without text.
  Events held = concat({type_word("abc", 0), {kdown(300, 8), kdown(400, 8), kdown(440, 8), kup(460, 8)}});
  StepList h = convert(held);
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(only<Act::Keys>(h, 0).txt, std::optional<std::string>("abc"));
  EXPECT_EQ(only<Act::Keys>(h, 1).txt, std::nullopt);
  EXPECT_EQ(only<Act::Keys>(h, 1).ev.size(), 4u);
}

// The capture's own finding of what a key typed (from the event's keyboard state) wins over the
// keyboard queries; keys without one still go through the queries.
TEST_F(RecordConvert, TextThatTheCaptureFoundIsStored) {
  auto typed = [](HookEvent e, KeyText kind, char32_t ch = 0) {
    e.typed_kind = static_cast<std::uint8_t>(kind);
    e.typed = ch;
    return e;
  };
  struct Case {
    const char* what;
    Events ev;
    std::optional<std::string> txt;
  } cases[] = {
      {"AltGr+Q, AltGr+E: the level key keeps it typing",
       {typed(kdown(0, 0xA5), KeyText::level), typed(kdown(10, 'Q'), KeyText::character, U'@'), kup(20, 'Q'),
        typed(kdown(30, 'E'), KeyText::character, U'\u20ac'), kup(40, 'E'), typed(kup(50, 0xA5), KeyText::level)},
       "@\xE2\x82\xAC"},
      {"dead acute, then E",
       {typed(kdown(0, 0xBB), KeyText::dead), kup(20, 0xBB), typed(kdown(40, 'E'), KeyText::character, U'\u00e9'),
        kup(60, 'E')},
       "\xC3\xA9"},
      {"a dead key alone typed nothing", {typed(kdown(0, 0xDB), KeyText::dead), kup(20, 0xDB)}, std::nullopt},
      {"a national letter on an OEM key",
       {typed(kdown(0, 0xBA), KeyText::character, U'\u0436'), kup(20, 0xBA), kdown(40, 'B'), kup(60, 'B')},
       "\xD0\xB6"
       "b"},
      {"right Alt that is plain Alt is a combination",
       {typed(kdown(0, 0xA5), KeyText::none), typed(kdown(10, 'F'), KeyText::none), kup(20, 'F'), kup(30, 0xA5)},
       std::nullopt},
      {"a key that typed no character", {typed(kdown(0, 'Q'), KeyText::none), kup(20, 'Q')}, std::nullopt},
  };
  for (const Case& c : cases) {
    StepList s = convert(c.ev);
    ASSERT_EQ(s.size(), 1u) << c.what;
    EXPECT_EQ(only<Act::Keys>(s).txt, c.txt) << c.what;
  }
  // A dead key and the key that ends it, apart: one step, the composed character its text.
  StepList apart = convert({typed(kdown(0, 0xDB), KeyText::dead), kup(20, 0xDB),
                            typed(kdown(300, 'E'), KeyText::character, U'\u00ea'), kup(320, 'E')});
  ASSERT_EQ(apart.size(), 1u);
  EXPECT_EQ(only<Act::Keys>(apart).txt, std::optional<std::string>("\xC3\xAA"));
  EXPECT_EQ(only<Act::Keys>(apart).ev.size(), 4u);
}

// What a key group types and whether it joins the keys step before it, a case each: characters
// that are no text, Caps Lock, and groups that stand alone after typing or after other keys.
TEST_F(RecordConvert, KeyGroupsOfEveryKind) {
  const auto tap = [](std::uint32_t ms, std::uint16_t vk, char32_t ch) -> Events {
    HookEvent press = kdown(ms, vk);
    press.typed_kind = static_cast<std::uint8_t>(KeyText::character);
    press.typed = ch;
    return {press, kup(ms + 20, vk)};
  };
  const Events arrow = {kdown(0, 0x27), kup(30, 0x27)};
  const auto ctrl_c = [](std::uint32_t ms) -> Events {
    return {kdown(ms, 0xA2), kdown(ms + 10, 'C'), kup(ms + 20, 'C'), kup(ms + 30, 0xA2)};
  };
  using Texts = std::vector<std::optional<std::string>>;
  struct Case {
    const char* what;
    Events ev;
    Texts texts;  // of the keys steps, in order
  };
  const std::vector<Case> cases = {
      {"a control character", tap(0, 'Q', 0x1F), {std::nullopt}},
      {"DEL", tap(0, 'Q', 0x7F), {std::nullopt}},
      {"the last C1 control", tap(0, 'Q', 0x9F), {std::nullopt}},
      {"the no-break space after them", tap(0, 'Q', 0xA0), {"\xC2\xA0"}},
      {"a surrogate", tap(0, 'Q', 0xD800), {std::nullopt}},
      {"past the last character", tap(0, 'Q', 0x110000), {std::nullopt}},
      {"the last character", tap(0, 'Q', 0x10FFFF), {"\xF4\x8F\xBF\xBF"}},
      {"Caps Lock, then letters: capitals",
       concat({{kdown(0, 20), kup(20, 20)}, type_word("ab", 100)}),
       {std::nullopt, "AB"}},
      {"Delete after typing stands alone",
       concat({type_word("ab", 0), {kdown(150, 0x2E), kup(170, 0x2E)}}),
       {"ab", std::nullopt}},
      {"a combination after typing stands alone", concat({type_word("ab", 0), ctrl_c(150)}), {"ab", std::nullopt}},
      {"a combination after arrow taps stands alone", concat({arrow, ctrl_c(100)}), {std::nullopt, std::nullopt}},
      {"arrow taps after a combination stand alone",
       concat({ctrl_c(0), {kdown(100, 0x27), kup(130, 0x27)}}),
       {std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases) {
    Texts texts;
    for (const Step& st : convert(c.ev))
      if (auto* k = st.a.get_if<Act::Keys>()) texts.push_back(k->txt);
    EXPECT_EQ(texts, c.texts) << c.what;
  }
}

TEST_F(RecordConvert, KeyCombinationHasNoText) {
  StepList s = convert({kdown(0, 0xA2), kdown(40, 'C'), kup(80, 'C'), kup(120, 0xA2)});
  ASSERT_EQ(s.size(), 1u);
  const auto& k = only<Act::Keys>(s);
  EXPECT_EQ(k.txt, std::nullopt);
  ASSERT_EQ(k.ev.size(), 4u);
  EXPECT_EQ(k.ev[1], (KeyEvent{40, 'C', 0, false, false}));
}

TEST_F(RecordConvert, RepeatedPlainKeysJoinOneStep) {
  // Arrow-key taps (no text) join while they are the same key.
  Events ev = {kdown(0, 0x27), kup(30, 0x27), kdown(100, 0x27), kup(130, 0x27), kdown(200, 0x25), kup(230, 0x25)};
  StepList s = convert(ev);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(only<Act::Keys>(s, 0).ev.size(), 4u);
  EXPECT_EQ(only<Act::Keys>(s, 1).ev.size(), 2u);
}

TEST_F(RecordConvert, PasswordKeysBecomeOnePauseButTabAndEnterStay) {
  std::vector<FocusSample> samples = {
      {0, 5, false}, {100, 105, false}, {150, 155, true}, {400, 405, true}, {800, 805, false}};
  Events ev = concat({type_word("ab", 0),                  // before the field: typed
                      type_word("secret", 200),            // in the field
                      {kdown(600, 9), kup(610, 9)},        // Tab in the field: kept
                      {kdown(900, 'Z'), kup(930, 'Z')}});  // after it: typed
  StepList s = convert_events(ev, samples, 0, false, true).steps;
  std::vector<std::string> tags;
  for (const Step& st : s) tags.push_back(std::string(st.a.tag()));
  // "ab", pause (the secret), Tab, then z after a wait.
  ASSERT_GE(s.size(), 4u) << ::testing::PrintToString(tags);
  EXPECT_EQ(only<Act::Keys>(s, 0).txt, std::optional<std::string>("ab"));
  EXPECT_TRUE(s[1].a.is<Act::Pause>());
  int pauses = 0;
  std::string all_text;
  for (const Step& st : s) {
    pauses += st.a.is<Act::Pause>();
    if (auto* k = st.a.get_if<Act::Keys>()) {
      for (const KeyEvent& e : k->ev) EXPECT_FALSE(e.vk >= 'C' && e.vk <= 'T' && e.vk != 'Z') << e.vk;
      if (k->txt) all_text += *k->txt;
    }
  }
  EXPECT_EQ(pauses, 1);
  EXPECT_EQ(all_text, "abz");
  bool tab = false;
  for (const Step& st : s) {
    if (auto* k = st.a.get_if<Act::Keys>()) tab |= k->ev.size() == 2 && k->ev[0].vk == 9;
  }
  EXPECT_TRUE(tab);
}

TEST_F(RecordConvert, PasswordFilterLooksAtTheSamplesAroundEachKey) {
  // A key between a non-password sample and a later password sample counts as a password key.
  std::vector<FocusSample> samples = {{0, 5, false}, {50, 60, true}};
  auto kept = filter_events({kdown(20, 'A'), kup(30, 'A')}, samples);
  ASSERT_EQ(kept.size(), 1u);  // the release is dropped, the press hidden
  EXPECT_TRUE(kept[0].hidden);
  // Modifiers and Escape are dropped there.
  auto mods = filter_events({kdown(20, 0xA0), kdown(21, 27)}, samples);
  EXPECT_TRUE(mods.empty());
  // No samples: nothing is a password.
  EXPECT_EQ(filter_events({kdown(20, 'A'), kup(30, 'A')}, {}).size(), 2u);
}

TEST_F(RecordConvert, PairingDropsHalvesOfPressesAndReleases) {
  // The release of the key that started the recording and the presses of the stop hotkey.
  Events ev = {kup(0, 0x78), kdown(5000, 0xA2), kdown(5010, 0xA4), kdown(5020, 0x78)};
  EXPECT_TRUE(convert(ev).empty());
  // A button pressed at the end is dropped as well; released earlier ones stay.
  StepList s = convert({bdown(0, 5, 5), bup(40, 5, 5), bdown(100, 9, 9, 1)});
  ASSERT_EQ(s.size(), 1u);
  EXPECT_TRUE(s[0].a.is<Act::Click>());
}

TEST_F(RecordConvert, StopButtonClickAndTheMovesToItAreLeftOut) {
  Events ev = {bdown(0, 100, 100),
               bup(50, 100, 100),  // a click of the user
               mv(100, 300, 300),
               mv(150, 600, 20),  // on the way to the bar
               bdown(200, 600, 20, 0, true),
               bup(260, 600, 20)};
  StepList s = convert(ev);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_TRUE(s[0].a.is<Act::Click>());
}

TEST_F(RecordConvert, OwnWindowClickInTheMiddleKeepsWhatFollows) {
  Events ev = {bdown(0, 600, 20, 0, true), bup(50, 600, 20),     mv(100, 300, 300),
               mv(150, 100, 100),          bdown(200, 100, 100), bup(260, 100, 100)};
  StepList s = convert(ev);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_TRUE(s[0].a.is<Act::Move>());
  EXPECT_TRUE(s[1].a.is<Act::Click>());
}

TEST_F(RecordConvert, WithoutPathsOnlyClicksDragsWheelsAndKeysRemain) {
  Events ev = concat({{mv(0, 10, 10), mv(40, 200, 200), bdown(60, 200, 200), bup(100, 200, 200), bdown(150, 300, 300),
                       mv(170, 340, 300), bup(190, 380, 300), whl(220, 5, 5, 120)},
                      type_word("ok", 300)});
  StepList s = convert(ev, false);
  std::vector<std::string> tags;
  for (const Step& st : s) tags.push_back(std::string(st.a.tag()));
  EXPECT_EQ(tags, (std::vector<std::string>{"click", "drag", "wheel", "keys"}));
}

TEST_F(RecordConvert, TypingWhileThePointerTravelsKeepsBoth) {
  // A key held while the pointer moves far: keys and moves become separate steps.
  Events ev = {kdown(0, 0xA0), mv(20, 100, 100), mv(40, 200, 100), mv(60, 300, 100), kup(80, 0xA0)};
  StepList s = convert(ev);
  std::vector<std::string> tags;
  for (const Step& st : s) tags.push_back(std::string(st.a.tag()));
  EXPECT_EQ(tags, (std::vector<std::string>{"keys", "move", "keys"}));
  // A small jitter during typing is dropped.
  StepList small = convert({kdown(0, 'A'), mv(10, 100, 100), mv(20, 110, 100), kup(30, 'A')});
  ASSERT_EQ(small.size(), 1u);
  EXPECT_TRUE(small[0].a.is<Act::Keys>());
}

TEST_F(RecordConvert, ButtonWithoutItsReleaseNearbyBecomesDownAndUp) {
  // Press, then a key, then the release: the press cannot pair up directly.
  StepList s = convert({bdown(0, 7, 8), kdown(20, 'A'), kup(40, 'A'), bup(60, 9, 9)});
  std::vector<std::string> tags;
  for (const Step& st : s) tags.push_back(std::string(st.a.tag()));
  EXPECT_EQ(tags, (std::vector<std::string>{"down", "keys", "up"}));
  EXPECT_EQ(only<Act::Down>(s, 0), (Act::Down{0, 7, 8}));
  EXPECT_EQ(only<Act::Up>(s, 2), (Act::Up{0, 9, 9}));
}

// The steps of button, wheel and password events that do not make the step the usual case
// makes, a case each.
TEST_F(RecordConvert, ButtonWheelAndPasswordEventsOfEveryKind) {
  const auto sideways = [](std::uint32_t ms, std::int32_t d) {
    HookEvent e = whl(ms, 1, 1, d);
    e.axis = HookWheelAxis::horizontal;
    return e;
  };
  Events notches;
  for (std::uint32_t i = 0; i < 2001; ++i) notches.push_back(whl(i, 1, 1, -120));
  using Tags = std::vector<std::string>;
  struct Case {
    const char* what;
    Events ev;
    Tags tags;
    std::vector<FocusSample> samples;
  };
  const std::vector<FocusSample> password = {{0, 0, true}, {900, 905, true}};
  const std::vector<Case> cases = {
      {"another button pressed before the release",
       {bdown(0, 5, 5), bdown(20, 5, 5, 1), bup(40, 5, 5, 1), bup(60, 5, 5)},
       {"down", "click", "up"},
       {}},
      {"another button released before the release",
       {bdown(0, 5, 5, 1), bdown(20, 5, 5), bup(40, 5, 5, 1), bup(60, 5, 5)},
       {"down", "down", "up", "up"},
       {}},
      {"a key typed into a password field before the release",
       {bdown(0, 5, 5), kdown(20, 'A'), kup(30, 'A'), bup(60, 5, 5)},
       {"down", "pause", "up"},
       password},
      {"a password typed first", type_word("ab", 0), {"pause"}, password},
      {"a click far from the one before",
       {bdown(0, 5, 5), bup(30, 5, 5), bdown(100, 20, 5), bup(130, 20, 5)},
       {"click", "click"},
       {}},
      {"a click of another button",
       {bdown(0, 5, 5), bup(30, 5, 5), bdown(100, 5, 5, 1), bup(130, 5, 5, 1)},
       {"click", "click"},
       {}},
      {"a click 410 ms after the one before",
       {bdown(0, 5, 5), bup(30, 5, 5), bdown(440, 5, 5), bup(470, 5, 5)},
       {"click", "wait", "click"},
       {}},
      {"a wheel turned sideways after one turned up", {whl(0, 1, 1, 120), sideways(50, 120)}, {"wheel", "wheel"}, {}},
      {"2001 notches", notches, {"wheel", "wheel"}, {}},
  };
  for (const Case& c : cases) {
    Tags tags;
    for (const Step& st : convert_events(c.ev, c.samples, 0, false, true).steps)
      tags.push_back(std::string(st.a.tag()));
    EXPECT_EQ(tags, c.tags) << c.what;
  }
}

TEST_F(RecordConvert, CutsAtTheStepLimit) {
  Events ev;
  for (std::uint32_t i = 0; i < 20001; ++i) {
    std::int32_t x = static_cast<std::int32_t>((i % 100) * 10), y = static_cast<std::int32_t>((i / 100) % 100 * 10);
    ev.push_back(bdown(i * 20, x, y));
    ev.push_back(bup(i * 20 + 5, x, y));
  }
  ConvertResult r = convert_events(ev, {}, 0, false, true);
  EXPECT_TRUE(r.cut);
  EXPECT_EQ(r.steps.size(), 20000u);

  ev.resize(40000);
  ConvertResult under = convert_events(ev, {}, 0, false, true);
  EXPECT_FALSE(under.cut);
  EXPECT_EQ(under.steps.size(), 20000u);
}

TEST_F(RecordConvert, InvalidStepEndsTheKeptList) {
  // A wheel step beyond the delta limit fails validation: the list ends before it.
  StepList s;
  Events ev = {bdown(0, 1, 1), bup(10, 1, 1)};
  for (int i = 0; i < 3; ++i) ev.push_back(whl(20 + i * 10, 1, 1, 100000));
  ev.push_back(bdown(100, 50, 50));
  ev.push_back(bup(110, 50, 50));
  ConvertResult r = convert_events(ev, {}, 0, false, true);
  EXPECT_TRUE(r.cut);
  ASSERT_EQ(r.steps.size(), 1u);
  EXPECT_TRUE(r.steps[0].a.is<Act::Click>());
}

TEST_F(RecordConvert, HugeWheelDeltasDoNotOverflow) {
  Events ev;
  for (int i = 0; i < 5; ++i) ev.push_back(whl(i, 0, 0, 2000000000));
  ConvertResult r = convert_events(ev, {}, 0, false, true);
  EXPECT_TRUE(r.cut);
  EXPECT_TRUE(r.steps.empty());
}

TEST_F(RecordConvert, SimplifyPathKeepsFarPointsAndTimes) {
  EXPECT_EQ(simplify_path({{5, 1, 1}}), (Path{{0, 1, 1}}));
  EXPECT_EQ(simplify_path({{5, 1, 1}, {9, 2, 2}}), (Path{{0, 1, 1}, {4, 2, 2}}));
  // A point 3 px off the line is kept, one 2 px off is not.
  EXPECT_EQ(simplify_path({{0, 0, 0}, {10, 10, 3}, {20, 20, 0}}).size(), 3u);
  EXPECT_EQ(simplify_path({{0, 0, 0}, {10, 10, 2}, {20, 20, 0}}).size(), 2u);
  // Uniform movement in time: a stop in the middle of a straight line is a far point.
  EXPECT_EQ(simplify_path({{0, 0, 0}, {10, 0, 0}, {20, 100, 0}}).size(), 3u);
}

// ---- the record hotkey's own keys ----------------------------------------------------------

// A key event as the capture gives it, with the display server's stamp.
HookEvent key(std::uint32_t ms, std::uint16_t vk, bool up, std::uint32_t stamp = 0) {
  HookEvent e = HookEvent::key_at(ms, vk, up);
  e.server_time = stamp != 0 ? stamp : 5000 + ms;
  return e;
}

// The events left, as "vk+" (press) and "vk-" (release) in hexadecimal.
std::string keys_left(const Events& ev) {
  std::string out;
  char buf[16];
  for (const HookEvent& e : ev) {
    std::snprintf(buf, sizeof buf, "%s%X%c", out.empty() ? "" : " ", e.vk, e.up ? '-' : '+');
    out += buf;
  }
  return out;
}

TEST_F(RecordConvert, TheRecordHotkeysOwnKeysAreTakenOut) {
  constexpr std::uint16_t kCtrl = 0xA2, kShift = 0xA0, kF9 = 0x78, kA = 0x41, kC = 0x43;
  const HotkeyPress hk{5000 + 500, 1 | 4, kF9};  // Ctrl+Shift+F9 pressed at ms 500
  const HotkeyPress unstamped{0, 1 | 4, kF9};
  struct Case {
    const char* what;
    Events events;
    std::vector<HotkeyPress> presses;
    const char* left;
  };
  const std::vector<Case> cases = {
      {"quick tap: its release and the modifiers' releases came before the stop",
       {key(100, kA, false), key(130, kA, true), key(460, kCtrl, false), key(480, kShift, false), key(500, kF9, false),
        key(530, kF9, true), key(560, kShift, true), key(570, kCtrl, true)},
       {hk},
       "41+ 41-"},
      {"long press: repeats and no release before the end",
       {key(100, kA, false), key(130, kA, true), key(460, kCtrl, false), key(480, kShift, false), key(500, kF9, false),
        key(1160, kF9, false), key(1200, kF9, false)},
       {hk},
       "41+ 41-"},
      {"releases in another order",
       {key(460, kShift, false), key(480, kCtrl, false), key(500, kF9, false), key(520, kShift, true),
        key(540, kF9, true), key(600, kCtrl, true)},
       {hk},
       ""},
      {"earlier uses of the same modifiers stay",
       {key(10, kShift, false), key(20, kA, false), key(40, kA, true), key(60, kShift, true), key(100, kCtrl, false),
        key(120, kC, false), key(140, kC, true), key(160, kCtrl, true), key(460, kCtrl, false), key(480, kShift, false),
        key(500, kF9, false), key(530, kF9, true), key(560, kShift, true), key(570, kCtrl, true)},
       {hk},
       "A0+ 41+ 41- A0- A2+ 43+ 43- A2-"},
      {"a modifier the user pressed a key with stays, with its release",
       {key(100, kCtrl, false), key(120, kC, false), key(140, kC, true), key(480, kShift, false), key(500, kF9, false),
        key(530, kF9, true), key(560, kShift, true), key(570, kCtrl, true)},
       {hk},
       "A2+ 43+ 43- A2-"},
      {"F9 typed alone by the user stays",
       {key(100, kF9, false), key(130, kF9, true), key(460, kCtrl, false), key(480, kShift, false),
        key(500, kF9, false), key(530, kF9, true)},
       {hk},
       "78+ 78-"},
      {"without a stamp nothing is the program's: fed or typed, every key stays",
       {key(100, kF9, false), key(130, kF9, true), key(460, kCtrl, false), key(480, kShift, false),
        key(500, kF9, false), key(530, kF9, true), key(560, kShift, true), key(570, kCtrl, true)},
       {unstamped},
       "78+ 78- A2+ A0+ 78+ 78- A0- A2-"},
      {"nor with the events unstamped too",
       {HookEvent::key_at(460, kCtrl, false), HookEvent::key_at(480, kShift, false), HookEvent::key_at(500, kF9, false),
        HookEvent::key_at(530, kF9, true), HookEvent::key_at(560, kShift, true), HookEvent::key_at(570, kCtrl, true)},
       {unstamped, hk},
       "A2+ A0+ 78+ 78- A0- A2-"},
      {"two taps, both the program's",
       {key(100, kA, false), key(130, kA, true), key(460, kCtrl, false), key(480, kShift, false), key(500, kF9, false),
        key(530, kF9, true), key(600, kF9, false), key(630, kF9, true), key(660, kShift, true), key(670, kCtrl, true)},
       {hk, HotkeyPress{5000 + 600, 1 | 4, kF9}},
       "41+ 41-"},
      {"a press the capture never saw takes nothing out",
       {key(100, kA, false), key(130, kA, true), key(460, kCtrl, false), key(480, kShift, false)},
       {hk},
       "41+ 41- A2+ A0+"},
      {"no press noted", {key(460, kCtrl, false), key(500, kF9, false), key(530, kF9, true)}, {}, "A2+ 78+ 78-"},
  };
  for (const Case& c : cases) {
    Events ev = c.events;
    drop_hotkey_presses(ev, c.presses);
    EXPECT_EQ(keys_left(ev), c.left) << c.what;
  }
}

TEST_F(RecordConvert, TheStartHotkeyHeldIntoTheCaptureLeavesNoKeys) {
  constexpr std::uint16_t kF9 = 0x78, kA = 0x41;
  const HotkeyPress start{100, 5, kF9};  // pressed before the capture began
  struct Case {
    const char* what;
    Events events;
    std::vector<HotkeyPress> noted;
    const char* left;
  };
  const std::vector<Case> cases = {
      {"repeats and the release the facility reported",
       {key(10, kF9, false), key(50, kF9, false), key(60, kA, false), key(70, kA, true), key(90, kF9, true),
        key(300, kF9, false), key(330, kF9, true)},
       {HotkeyPress{5090, 5, kF9, true}},
       "41+ 41- 78+ 78-"},
      {"no release reported: up to the key's first release",
       {key(10, kF9, false), key(50, kF9, false), key(90, kF9, true), key(300, kF9, false), key(330, kF9, true)},
       {},
       "78+ 78-"},
      {"released before the capture: only a later press of the user's own",
       {key(300, kF9, false), key(330, kF9, true)},
       {HotkeyPress{4000, 5, kF9, true}},
       "78+ 78-"},
  };
  for (const Case& c : cases) {
    Events ev = c.events;
    drop_held_start_key(ev, start, c.noted);
    drop_hotkey_presses(ev, c.noted);  // release notes take nothing out by themselves
    EXPECT_EQ(keys_left(ev), c.left) << c.what;
  }
  // A start the facility gave no stamp for: the F9 events are the user's.
  Events ev = {key(10, kF9, false), key(50, kF9, false), key(90, kF9, true)};
  drop_held_start_key(ev, HotkeyPress{0, 5, kF9}, {HotkeyPress{0, 5, kF9, true}});
  EXPECT_EQ(keys_left(ev), "78+ 78+ 78-");
}

TEST_F(RecordConvert, AQuickHotkeyTapBecomesNoStep) {
  // The stop came after the hotkey's release: without the hotkey filter the tap would be a
  // "Press F9" step after the typed text.
  Events ev = {key(100, 0x41, false), key(130, 0x41, true),  key(460, 0xA2, false),
               key(480, 0xA0, false), key(500, 0x78, false), key(530, 0x78, true)};
  ASSERT_EQ(convert(ev).size(), 3u);  // keys "a", a wait, the F9 tap
  drop_hotkey_presses(ev, {HotkeyPress{5500, 5, 0x78}});
  StepList s = convert(ev);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(only<Act::Keys>(s).txt, std::optional<std::string>("a"));
}

TEST_F(RecordConvert, KeyToTextOfTheTestMode) {
  struct Case {
    std::uint16_t vk;
    bool shift, caps;
    std::optional<char32_t> want;
  };
  for (const Case& c : std::vector<Case>{{'1', false, false, U'1'},
                                         {'1', true, false, U'!'},
                                         {'0', true, false, U')'},
                                         {'A', false, false, U'a'},
                                         {'A', true, false, U'A'},
                                         {'A', false, true, U'A'},
                                         {'A', true, true, U'a'},
                                         {0x20, false, false, U' '},
                                         {0xBC, true, false, U'<'},
                                         {0xBD, false, false, U'-'},
                                         {0xBE, true, false, U'>'},
                                         {0xBF, true, false, U'?'},
                                         {0x0D, false, false, std::nullopt},
                                         {0xBA, false, false, std::nullopt}}) {
    EXPECT_EQ(key_to_text(0, c.vk, 0, c.shift, c.caps), c.want) << c.vk << " " << c.shift << c.caps;
  }
}

}  // namespace
}  // namespace vorn::test
