// The console dump of the whole schedule model.
#include "schedule.h"

#include <cstdio>

namespace {

// Prints one date line. The format must hold exactly one %s and no other conversion; as it arrives
// through a parameter, the compiler cannot check it against the argument as it does for a literal.
void time_line(const char *format, time_t t)
{
    char buf[64];
    // time_text returns text in the form of ctime(), with its own newline, or "?\n" for a time
    // that cannot be shown. The line therefore breaks right after the date, and what follows %s in
    // the format lands on the next line.
    std::printf(format, signage::time_text(t, buf));
}

// Leaves out contentCode and the state fields started, downloaded and download_status. The
// download thread sets the presence flag, so a line added for it should read it through
// is_downloaded().
void dump_file(const finfo *f)
{
    std::printf(" \tfinfo->groupCode: %d \n ", f->groupCode);
    std::printf(" \tfinfo->groupName: %s \n", f->groupName);
    std::printf(" \tfinfo->contentName: %s \n", f->contentName);
    std::printf(" \tfinfo->contentSortCode: %d \n", f->contentSortCode);
    std::printf(" \tfinfo->realFileName: %s \n", f->realFileName);
    std::printf(" \tfinfo->saveFileName: %s \n", f->saveFileName);
    std::printf(" \tfinfo->fileName: %s \n", f->fileName);
    std::printf(" \tfinfo->fileSize: %d \n", f->fileSize);
    std::printf(" \tfinfo->url: %s \n", f->url);
    std::printf(" \tfinfo->textFont: %s \n", f->textFont);
    std::printf(" \tfinfo->textContent: %s \n", f->textContent);
    // A signed char is promoted to int here, so %d shows a number: 12 prints as 12, not as a
    // control character.
    std::printf(" \tfinfo->textSize: %d \n", f->textSize);
    std::printf(" \tfinfo->textOption: %d \n", f->textOption);
    std::printf(" \tfinfo->textColor: %s \n", f->textColor);
    std::printf(" \tfinfo->textBGColor: %s \n", f->textBGColor);
    std::printf(" \tfinfo->textDirection: %d \n", f->textDirection);
    std::printf(" \tfinfo->textSpeed: %d \n", f->textSpeed);
    std::printf(" \tfinfo->mediaMode: %d \n", f->mediaMode);
    std::printf(" \tfinfo->resolution: %s \n", f->resolution);
    std::printf(" \tfinfo->duration: %d \n", f->duration);
    std::printf(" \tfinfo->playCount: %d \n", f->playCount);
    std::printf(" \tfinfo->relatedFileName: %s \n", f->relatedFileName);
    std::printf(" \tfinfo->advertiser: %s \n", f->advertiser);
    std::printf(" \tfinfo->registrant: %s \n", f->registrant);
    std::printf(" \tfinfo->use: %d \n", f->use);
    // Not yet the moment the item expires: date_valid in the playlist adds sdRoot.s.endTime. With
    // an endTime of 64800 the item stays valid for 18 hours past the time shown.
    time_line(" \tfinfo->endDate: %s \n", f->endDate);
    time_line(" \tfinfo->registeredDate: %s \n", f->registeredDate);
}

} // namespace

namespace signage {

void print_object_fields(const O_ATTR *o)
{
    std::printf(" o_attr->objectLevel: %d \n", o->objectLevel);
    std::printf(" o_attr->objectGubunCode: %d \n", o->objectGubunCode);
    std::printf(" o_attr->objectWidth: %d \n", o->objectWidth);
    std::printf(" o_attr->objectHeight: %d \n", o->objectHeight);
    std::printf(" o_attr->objectTop: %d \n", o->objectTop);
    std::printf(" o_attr->objectLeft: %d \n", o->objectLeft);
    // The stored count, not one taken from file_list.
    std::printf(" o_attr->fileCnt: %d \n", o->fileCnt);
}

} // namespace signage

extern "C" void printf_schedule_info(void)
{
    std::printf(" sdRoot.groupCode : %d \n", sdRoot.groupCode);
    std::printf(" sdRoot.groupName: %s \n", sdRoot.groupName);
    std::printf(" sdRoot.distributeCode: %d \n", sdRoot.distributeCode);
    std::printf(" sdRoot.distributeName: %s \n", sdRoot.distributeName);
    std::printf(" sdRoot.distributeComment: %s \n", sdRoot.distributeComment);
    time_line(" sdRoot.startDate: %s \n", sdRoot.startDate);
    time_line(" sdRoot.endDate: %s \n", sdRoot.endDate);
    // The root's times are time_t values and print as dates. The daily window that starts and
    // stops items comes from sdRoot.s below.
    time_line(" sdRoot.startTime: %s \n", sdRoot.startTime);
    time_line(" sdRoot.endTime: %s \n", sdRoot.endTime);
    std::printf(" sdRoot.registrant: %s \n", sdRoot.registrant);
    time_line(" sdRoot.registeredDate: %s\n", sdRoot.registeredDate);
    std::printf(" sdRoot.saveDistriubteFileName: %s \n", sdRoot.saveDistriubteFileName);
    std::printf(" sdRoot.clientListUrl: %s \n", sdRoot.clientListUrl);

    // A reference, because the part holds several 256-byte text fields that need no copy.
    const schedule_part &s = sdRoot.s;
    std::printf(" sdRoot.s.groupCode: %d \n", s.groupCode);
    std::printf(" sdRoot.s.groupName: %s \n", s.groupName);
    std::printf(" sdRoot.s.scheduleCode: %d \n", s.scheduleCode);
    std::printf(" sdRoot.s.scheduleName: %s \n", s.scheduleName);
    std::printf(" sdRoot.s.scheduleComment: %s \n", s.scheduleComment);
    // Seconds after midnight, printed raw: 32400 means 09:00:00.
    std::printf(" sdRoot.s.startTime %ld\n", static_cast<long>(s.startTime));
    std::printf(" sdRoot.s.endTime %ld", static_cast<long>(s.endTime));
    std::printf(" sdRoot.s.duration: %ld \n", static_cast<long>(s.duration));
    std::printf(" sdRoot.s.saveFileName: %s \n", s.saveFileName);
    std::printf(" sdRoot.s.fileCount: %d \n", s.fileCount);
    std::printf(" sdRoot.s.totalFileSize: %d \n", s.totalFileSize);
    std::printf(" sdRoot.s.scheduleWidth: %d \n", s.scheduleWidth);
    std::printf(" sdRoot.s.scheduleHeight: %d \n", s.scheduleHeight);
    std::printf(" sdRoot.s.resolution: %s \n", s.resolution);
    std::printf(" sdRoot.s.registrant: %s \n", s.registrant);
    time_line(" sdRoot.s.registeredDate: %s \n", s.registeredDate);

    // Only the main thread changes the lists, and this runs on it.
    const struct list_head *objects = &sdRoot.o_attr_list;
    // The list is circular and its head is no record, so the walk ends on returning to the head;
    // an empty list prints nothing. The head must be initialised first, since a null next would be
    // followed.
    for (const struct list_head *ol = objects->next; ol != objects; ol = ol->next) {
        // SCHEDULE_ENTRY cannot cast const away by itself; the result is const again, so the
        // record stays read-only.
        const O_ATTR *o = SCHEDULE_ENTRY(const_cast<struct list_head *>(ol), O_ATTR);
        std::puts(" =============================================");
        signage::print_object_fields(o);
        for (const struct list_head *fl = o->file_list.next; fl != &o->file_list; fl = fl->next) {
            dump_file(SCHEDULE_ENTRY(const_cast<struct list_head *>(fl), finfo));
            std::puts(" ---------------------------------------------");
        }
    }
}
