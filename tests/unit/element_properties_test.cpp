// Element properties: each property on the kinds it reads, on other kinds, on names
// that find nothing, and the three calling forms.
#include "engine/array.h"
#include "engine/membuf.h"
#include "engine/script_addresses.h"
#include "engine/variables.h"
#include "engine_fixture.h"
#include "file_test_support.h"
#include "graphics/image_object.h"
#include "platform/sound_player.h"
#include "present/fonts/font_object.h"
#include "present/layers/layer_anim.h"
#include "present/layers/layer_keywords.h"
#include "present/layers/layer_record.h"
#include "system/element_properties.h"
#include "system/sound/sounds.h"
#include "wave_test_support.h"

namespace {

// Reads properties of named variables through keyword handlers and compares the numbers they leave
// on the script stack. SetUp stores an image, a number, a text, an array and a memory buffer under
// fixed names, and one test adds a layer, a font and a sound. The results method calls a handler
// with an argument frame and takes back however many cells it leaves; unframed pushes a bare name
// with no marker and expects it to be replaced in place. A property that a kind does not have is
// expected to read as 0.
class ElementProperties : public EngineFixture {
protected:
    void set(const char* name, value_cell v) { ASSERT_EQ(call(kw_set, {S(name), v}), 0); }
    // Form 2 and 3: the results left in place of the frame, first on top.
    std::vector<int64_t> results(keyword_handler h, std::initializer_list<value_cell> args) {
        int32_t left = call(h, args);
        std::vector<int64_t> out;
        for (int32_t i = 0; i < left; i++) out.push_back(cell_int64(ctx->stack_top[i]));
        arg_drop(ctx, left);
        return out;
    }
    // Form 1: no frame; the name on top is replaced.
    int64_t unframed(keyword_handler h, const char* name) {
        vm_push(ctx, S(name));
        // The depth is taken after the name is pushed, so an equal depth later means that the
        // handler replaced the cell and neither added nor removed one.
        int32_t depth = vm_depth(ctx);
        h(ctx);
        EXPECT_EQ(vm_depth(ctx), depth);
        int64_t v = cell_int64(ctx->stack_top[0]);
        vm_pop(ctx);
        return v;
    }
    void SetUp() override {
        EngineFixture::SetUp();
        uint32_t h = image_create(ctx, 40, 30, 24, 0, nullptr, nullptr, nullptr, nullptr);
        image_object* im = image_of(h);
        im->frame_delay = UINT64_C(1) << 30;  // 0.25 s
        im->text.offset_x = 7;
        im->text.offset_y = -3;
        set("pic", cell_ref(h));
        set("num", I(12));
        set("word", S("text"));
        value_cell a = array_new();
        for (int k = 1; k <= 5; k++) array_set(&a, I(k), I(k * 10));
        set("list", a);
        value_cell m = membuf_new();
        // Only the second dimension's size is set here. The first follows from the length, 64000 /
        // 200 = 320, which is what the dim1 test expects.
        membuf_record(m)->dim_count = 2;
        membuf_record(m)->dims[1] = 200;
        ASSERT_TRUE(membuf_resize(m, 320 * 200));
        set("buf", m);
        image = im;
    }
    image_object* image = nullptr;
};

TEST_F(ElementProperties, ImagePropertiesWithoutAFrame) {
    EXPECT_EQ(unframed(kw_ele_bits, "pic"), 24);
    // The pixels have an address of their own, which reads them back.
    int64_t adr = unframed(kw_ele_adr, "pic");
    EXPECT_NE(adr, 0);
    // The address is a 32-bit number, not a pointer. Resolving it for the full 30 rows must lead
    // back to the image's own pixel block.
    EXPECT_EQ(script_address_resolve(static_cast<uint32_t>(adr), 30 * image->stride), image->pixels);
    EXPECT_EQ(unframed(kw_ele_imagedensityx, "pic"), image->text.resolution_x);
    EXPECT_EQ(unframed(kw_ele_imagedensityy, "pic"), image->text.resolution_y);
    EXPECT_EQ(unframed(kw_ele_imagehdc, "pic"), static_cast<int64_t>(image->handle));
    // Other kinds and unknown names give 0.
    for (const char* name : {"num", "word", "list", "buf", "nothing"})
        for (keyword_handler h : {kw_ele_bits, kw_ele_adr, kw_ele_imagedensityx, kw_ele_imagehbitmap})
            EXPECT_EQ(unframed(h, name), 0) << name;
}

TEST_F(ElementProperties, OneNamedObject) {
    // The delay is stored in units of 1 / 2^32 second and read in hundredths: 2^30 * 100 / 2^32 =
    // 25. For the size, a plain number counts as one element and an unknown name as none.
    struct Case {
        keyword_handler h;
        const char* name;
        int64_t want;
    } cases[] = {
        {kw_ele_delay, "pic", 25}, {kw_ele_offx, "pic", 7},      {kw_ele_offy, "pic", -3},
        {kw_ele_sizex, "pic", 40}, {kw_ele_sizey, "pic", 30},    {kw_ele_sizex, "word", 0},
        {kw_ele_size, "list", 5},  {kw_ele_size, "num", 1},      {kw_ele_size, "nothing", 0},
        {kw_ele_delay, "num", 0},  {kw_ele_layerbusy, "pic", 0}, {kw_ele_soundbusy, "list", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(results(c.h, {S(c.name)}), std::vector<int64_t>{c.want}) << c.name;
    // Two names still give one result here, unlike kw_ele_dim1 and kw_ele_len, which answer each
    // argument. With no argument at all, kw_ele_size below still leaves one 0.
    EXPECT_EQ(results(kw_ele_layerbusy, {S("pic"), S("pic")}), std::vector<int64_t>{0});
    EXPECT_EQ(results(kw_ele_size, {}), std::vector<int64_t>{0});
}

TEST_F(ElementProperties, LayersFontsAndSounds) {
    // A layer's box is -1 until first computed; busy while it is in the animation ring.
    call(kw_layerposition, {S("lay"), I(1), I(1)});
    value_cell* lay = variable_find(ctx, S("lay"));
    ASSERT_TRUE(lay && layer_of_cell(*lay));
    layer_object* l = layer_of_cell(*lay);
    EXPECT_EQ(results(kw_ele_sizex, {S("lay")}), std::vector<int64_t>{-1});
    EXPECT_EQ(results(kw_ele_sizey, {S("lay")}), std::vector<int64_t>{-1});
    l->box_width = 31;
    l->box_height = 17;
    EXPECT_EQ(results(kw_ele_sizex, {S("lay")}), std::vector<int64_t>{31});
    EXPECT_EQ(results(kw_ele_sizey, {S("lay")}), std::vector<int64_t>{17});
    anim_set_manual(ctx, true);
    EXPECT_EQ(results(kw_ele_layerbusy, {S("lay")}), std::vector<int64_t>{0});
    // No frame is run here: putting the layer in the ring is enough to make it busy, and taking it
    // out ends that.
    anim_schedule(ctx, l);
    EXPECT_EQ(results(kw_ele_layerbusy, {S("lay")}), std::vector<int64_t>{1});
    anim_unschedule(l);
    EXPECT_EQ(results(kw_ele_layerbusy, {S("lay")}), std::vector<int64_t>{0});

    // A font's cell.
    uint32_t fh = font_new(0, nullptr);
    ASSERT_NE(font_of(fh), nullptr);
    font_of(fh)->cell_width = 9;
    font_of(fh)->cell_height = 14;
    set("fnt", cell_ref(fh));
    EXPECT_EQ(results(kw_ele_sizex, {S("fnt")}), std::vector<int64_t>{9});
    EXPECT_EQ(results(kw_ele_sizey, {S("fnt")}), std::vector<int64_t>{14});

    // A sound while it plays, and after it is stopped.
    ASSERT_EQ(setenv("SDL_AUDIODRIVER", "dummy", 1), 0);
    filetest::TempDir dir;
    std::string path = dir / "ding.wav";
    filetest::write_file(path, wavetest::pcm(1, 8000, 8, 16000));
    call(kw_soundload, {S(path.c_str()), S("snd")});
    EXPECT_EQ(results(kw_ele_soundbusy, {S("snd")}), std::vector<int64_t>{0});
    call(kw_soundplay, {S("snd")});
    EXPECT_EQ(results(kw_ele_soundbusy, {S("snd")}), std::vector<int64_t>{1});
    call(kw_soundstop, {S("snd")});
    EXPECT_EQ(results(kw_ele_soundbusy, {S("snd")}), std::vector<int64_t>{0});
    plat::sound_stop();

    // Each on the kinds it does not read.
    for (const char* name : {"lay", "fnt", "snd"}) {
        EXPECT_EQ(results(kw_ele_delay, {S(name)}), std::vector<int64_t>{0}) << name;
        EXPECT_EQ(results(kw_ele_soundbusy, {S(name)}), std::vector<int64_t>{0}) << name;
        // The layer is of the right kind here but has left the ring, and the sound was stopped
        // before its own check above, so those two zeros mean idle.
        EXPECT_EQ(results(kw_ele_layerbusy, {S(name)}), std::vector<int64_t>{0}) << name;
    }
    EXPECT_EQ(results(kw_ele_sizex, {S("snd")}), std::vector<int64_t>{0});
}

TEST_F(ElementProperties, EveryArgumentItsOwnResult) {
    EXPECT_EQ(results(kw_ele_dim1, {S("buf")}), std::vector<int64_t>{320});
    EXPECT_EQ(results(kw_ele_dim2, {S("buf")}), std::vector<int64_t>{200});
    EXPECT_EQ(results(kw_ele_dim1, {S("buf"), S("list"), S("num")}), (std::vector<int64_t>{320, 5, 0}));
    // An array gives its element count, 5, for the third dimension as well as for the first. The
    // buffer has two dimensions, so its third is 0.
    EXPECT_EQ(results(kw_ele_dim3, {S("list"), S("buf")}), (std::vector<int64_t>{5, 0}));
    EXPECT_EQ(results(kw_ele_len, {S("buf"), S("pic")}), (std::vector<int64_t>{64000, 0}));
    // The object itself counts as well as its name.
    value_cell* buf = variable_find(ctx, S("buf"));
    ASSERT_NE(buf, nullptr);
    // The call moves the argument's reference onto the stack, where it is used up. The extra
    // reference keeps the variable's own one intact.
    cell_addref(*buf);
    EXPECT_EQ(results(kw_ele_len, {*buf}), std::vector<int64_t>{64000});
}

}  // namespace
