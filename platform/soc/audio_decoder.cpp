// The audio decoder's own properties (module 28): the memory its two kinds
// of open take (MPEG/PCM and WMA Pro), its format and the records that
// describe it. Open, close, commands and times: decoders.cpp.
#include "instance.h"

using namespace socsim;

RMstatus AudioDecoder::set(RUA &rua, const PropertySet &p)
{
    if (auto shared = shared_set(rua, p))
        return *shared;
    switch (p.property) {
    case SOC_PROP_AUDIO_FORMAT:
        if (!p.sized())
            return p.bad_size();
        format = word(p.v, 0);
        codec_set = true;
        return store(p);
    case SOC_PROP_AUDIO_MPEG_PARAMS: return p.sized() ? store(p) : p.bad_size();
    case SOC_PROP_AUDIO_WMA_FORMAT: {
        if (!p.sized())
            return p.bad_size();
        const std::string why = wma_format_problem(*this, p.record<soc::WmaFormat>());
        if (!why.empty())
            return p.refuse(why);
        format_set = true;
        stream_record.assign(p.v, p.v + p.size);
        return store(p);
    }
    case SOC_PROP_AUDIO_WMA_FLAG: return p.sized() ? store(p) : p.bad_size();
    default: return p.refuse("unknown property");
    }
}

RMstatus AudioDecoder::exchange(const PropertyExchange &p)
{
    const uint8_t *in = p.in;
    if (p.property == SOC_PROP_AUDIO_PRO_MEMORY_QUERY) {
        // The WMA Pro decoder's query: bitstream buffer (word 1) and
        // working memory (words 2, 5, 6).
        if (!p.sized())
            return p.bad_size();
        if (word(in, 1) == 0) {
            put_words(p.out, p.out_size, {1, 0, 0});
            return RM_STATUS_OK;
        }
        const uint32_t need = word(in, 1) + word(in, 2) * 64 + word(in, 5) * word(in, 6);
        remember_need(p, need);
        put_words(p.out, p.out_size, {0, 0, need});
        return RM_STATUS_OK;
    }
    if (p.property == SOC_PROP_AUDIO_MEMORY_QUERY) {
        if (!p.sized())
            return p.bad_size();
        if (word(in, 2) == 0) {
            put_words(p.out, p.out_size, {1, 0});
            return RM_STATUS_OK;
        }
        const uint32_t need = word(in, 2) + word(in, 0) * word(in, 1);
        remember_need(p, need);
        put_words(p.out, p.out_size, {0, need});
        return RM_STATUS_OK;
    }
    return p.refuse("unknown property");
}
