// The LV2 UI's link between the processor's parameters and the host's control ports, with a fake host write function
// and no run(): the host's values (port_event) set the parameters exactly and quietly, bad ones are ignored, and the
// page's own edits still reach the host.
#include "QbLv2/Module/ControlLink.h"
#include "QbLv2/Module/PortValue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

namespace
{
using qb::lv2::ControlLink;
using qb::lv2::Ports;

struct Written
{
    std::uint32_t port;
    float value;
};

struct Host
{
    std::vector<Written> writes;
    std::vector<std::pair<std::uint32_t, bool>> touches;
    LV2UI_Touch touch{this, [](LV2UI_Feature_Handle h, std::uint32_t port, bool grabbed)
                      { static_cast<Host*>(h)->touches.emplace_back(port, grabbed); }};

    static void write(LV2UI_Controller c, std::uint32_t port, std::uint32_t size, std::uint32_t format,
                      const void* buffer)
    {
        ASSERT_EQ(size, sizeof(float));
        ASSERT_EQ(format, 0u);
        static_cast<Host*>(c)->writes.push_back({port, *static_cast<const float*>(buffer)});
    }
};

class Lv2ControlLink : public ::testing::Test
{
protected:
    Lv2ControlLink() { juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread(); }

    void send(std::uint32_t port, float value, std::uint32_t size = sizeof(float), std::uint32_t format = 0)
    {
        link.portEvent(port, size, format, &value);
    }
    float plain(int index) const { return proc.rawParams[static_cast<size_t>(index)]->load(); }
    juce::RangedAudioParameter& parameter(int index)
    {
        return *proc.tree.getParameter(proc.config.params[static_cast<size_t>(index)].id);
    }
    struct Control
    {
        std::uint32_t port;
        int index; // its host parameter
    };
    Control control(const char* id) const
    {
        for (size_t i = 0; i < proc.config.params.size(); ++i)
            if (proc.config.params[i].id == id)
                return {static_cast<std::uint32_t>(ports.portOfParam(static_cast<int>(i))), static_cast<int>(i)};
        ADD_FAILURE() << "no parameter " << id;
        return {0, 0};
    }

    qb::ShellProcessor proc;
    Ports ports = qb::lv2::portsOf(proc.config);
    Host host;
    ControlLink link{proc, ports, &Host::write, &host, &host.touch};
};

TEST_F(Lv2ControlLink, EveryControlPortSetsItsParameterWithoutWritingItBack)
{
    ASSERT_GE(ports.bypassParam, 0);
    for (size_t k = 0; k < ports.controlParam.size(); ++k)
    {
        const int index = ports.controlParam[k];
        const auto& spec = proc.config.params[static_cast<size_t>(index)];
        float want = spec.min + 0.37f * (spec.max - spec.min);
        if (spec.kind != qb::ParamSpec::Float) want = std::nearbyint(want);
        ASSERT_NE(want, plain(index)) << spec.id;
        send(Ports::firstControl + static_cast<std::uint32_t>(k), want);
        EXPECT_EQ(plain(index), want) << spec.id;
        EXPECT_EQ(parameter(index).getValue(), parameter(index).convertTo0to1(want)) << spec.id;
    }
    // The host's "enabled" is the inverse of the bypass.
    send(ports.enabled, 0.0f);
    EXPECT_EQ(plain(ports.bypassParam), 1.0f);
    EXPECT_EQ(parameter(ports.bypassParam).getValue(), 1.0f);
    send(ports.enabled, 1.0f);
    EXPECT_EQ(plain(ports.bypassParam), 0.0f);
    EXPECT_TRUE(host.writes.empty()) << host.writes.size() << " values echoed to the host, the first on port "
                                     << host.writes.front().port;
    EXPECT_TRUE(host.touches.empty());
}

TEST_F(Lv2ControlLink, ValuesOutOfRangeAreLimitedAndOthersThatAreNoControlValueIgnored)
{
    const auto [thr, index] = control("thr");
    const auto& spec = proc.config.params[static_cast<size_t>(index)];
    send(thr, spec.max + 100.0f);
    EXPECT_EQ(plain(index), spec.max);
    send(thr, spec.min - 100.0f);
    EXPECT_EQ(plain(index), spec.min);

    const float held = spec.min + 1.0f;
    send(thr, held);
    const float normalised = parameter(index).getValue();
    struct Case
    {
        const char* what;
        std::uint32_t port, size, format;
        float value;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (const auto& c : {Case{"NaN", thr, 4, 0, nan}, Case{"+inf", thr, 4, 0, inf}, Case{"-inf", thr, 4, 0, -inf},
                          Case{"an atom message", thr, 4, 1, -3.0f}, Case{"a value of another size", thr, 8, 0, -3.0f},
                          Case{"the latency output", ports.latency, 4, 0, -3.0f},
                          Case{"an audio port", Ports::audioInLeft, 4, 0, -3.0f},
                          Case{"a port past the last", ports.count, 4, 0, -3.0f}})
    {
        float buffer[2] = {c.value, c.value};
        link.portEvent(c.port, c.size, c.format, buffer);
        EXPECT_EQ(plain(index), held) << c.what;
        EXPECT_EQ(parameter(index).getValue(), normalised) << c.what;
    }
    send(ports.enabled, nan);
    EXPECT_EQ(plain(ports.bypassParam), 0.0f);
    link.portEvent(thr, sizeof(float), 0, nullptr);
    EXPECT_EQ(plain(index), held);
    EXPECT_TRUE(host.writes.empty());
}

// On a curved (logarithmic) range the parameter cannot give every plain value back from its normalised form: the host's
// value still holds as it is.
TEST_F(Lv2ControlLink, AHostValueOnACurvedRangeIsKeptExactly)
{
    const auto [att, index] = control("att");
    auto& p = parameter(index);
    float offByAStep = 0.0f;
    for (float v = 0.06f; v < 250.0f && offByAStep == 0.0f; v *= 1.0137f)
        if (p.convertFrom0to1(p.convertTo0to1(v)) != v) offByAStep = v;
    ASSERT_NE(offByAStep, 0.0f) << "every value of the range survives its normalised form";
    send(att, offByAStep);
    EXPECT_EQ(plain(index), offByAStep);
    // Sent again, it is the value the parameter holds: nothing changes.
    send(att, offByAStep);
    EXPECT_EQ(plain(index), offByAStep);
    EXPECT_TRUE(host.writes.empty());
}

TEST_F(Lv2ControlLink, ThePagesEditsReachTheHostAndTheHostsEchoGoesNoFurther)
{
    const auto [thr, index] = control("thr");
    auto& p = parameter(index);
    p.beginChangeGesture();
    p.setValueNotifyingHost(p.convertTo0to1(-24.0f));
    p.endChangeGesture();
    ASSERT_EQ(host.writes.size(), 1u);
    EXPECT_EQ(host.writes[0].port, thr);
    EXPECT_FLOAT_EQ(host.writes[0].value, -24.0f);
    EXPECT_EQ(host.touches, (std::vector<std::pair<std::uint32_t, bool>>{{thr, true}, {thr, false}}));

    // The host tells the UI the value it was given: nothing goes back.
    send(thr, host.writes[0].value);
    EXPECT_EQ(host.writes.size(), 1u);
    EXPECT_EQ(plain(index), host.writes[0].value);

    // The bypass goes to the host as "enabled".
    auto& bypass = parameter(ports.bypassParam);
    bypass.setValueNotifyingHost(1.0f);
    ASSERT_EQ(host.writes.size(), 2u);
    EXPECT_EQ(host.writes[1].port, ports.enabled);
    EXPECT_EQ(host.writes[1].value, 0.0f);

    // A change notified on another thread (a state restored by the host) is not an edit.
    std::thread([&] { p.setValueNotifyingHost(p.convertTo0to1(-6.0f)); }).join();
    EXPECT_EQ(host.writes.size(), 2u);
}
} // namespace
