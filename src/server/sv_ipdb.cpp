// The IPv4-to-country database "ip4db.dat", the country table and the "locations" listing.
#include "server/sv_services.h"

#include "filesystem/fs_public.h"

#include <array>
#include <cstring>
#include <string_view>

namespace {

// Finds the country of an IPv4 address and lists the countries of connected clients.
// SV_ClientCountry drives the lookup: it loads the database on first need, finds a two-letter code
// by binary search over address ranges, then finds the name by a second binary search in the
// constant table. SV_LoadIP4DB reads the file into a zone block and hands it to SV_InstallIP4DB,
// which checks and converts it before publishing it in sv_ip4db, the state the lookups share.
// SV_ListLocations_f does no address lookups; it prints what the client slots already hold.
struct country_t {
    const char *code;
    const char *name;
};

// Must stay in strictly ascending code order, because SV_CountryName searches it by halving. "**"
// comes first since '*' sorts before the capital letters. A new entry goes in its sorted place,
// and the size assertion below changes with it.
constexpr country_t sv_countries[] = {
    {"**", "LAN"},
    {"AD", "Andorra"}, {"AE", "United Arab Emirates"}, {"AF", "Afghanistan"}, {"AG", "Antigua and Barbuda"},
    {"AI", "Anguilla"}, {"AL", "Albania"}, {"AM", "Armenia"}, {"AO", "Angola"},
    {"AP", "Non-spec Asia Pas Location"}, {"AQ", "Antarctica"}, {"AR", "Argentina"}, {"AS", "American Samoa"},
    {"AT", "Austria"}, {"AU", "Australia"}, {"AW", "Aruba"}, {"AX", "Aland Islands"}, {"AZ", "Azerbaijan"},
    {"BA", "Bosnia and Herzegovina"}, {"BB", "Barbados"}, {"BD", "Bangladesh"}, {"BE", "Belgium"},
    {"BF", "Burkina Faso"}, {"BG", "Bulgaria"}, {"BH", "Bahrain"}, {"BI", "Burundi"}, {"BJ", "Benin"},
    {"BL", "Saint Barthelemy"}, {"BM", "Bermuda"}, {"BN", "Brunei Darussalam"}, {"BO", "Bolivia"},
    {"BQ", "Bonaire, Sint Eustatius and Saba"}, {"BR", "Brazil"}, {"BS", "Bahamas"}, {"BT", "Bhutan"},
    {"BV", "Bouvet Island"}, {"BW", "Botswana"}, {"BY", "Belarus"}, {"BZ", "Belize"},
    {"CA", "Canada"}, {"CC", "Cocos (Keeling) Islands"}, {"CD", "Congo, The Democratic Republic of the"},
    {"CF", "Central African Republic"}, {"CG", "Congo"}, {"CH", "Switzerland"}, {"CI", "Cote d'Ivoire"},
    {"CK", "Cook Islands"}, {"CL", "Chile"}, {"CM", "Cameroon"}, {"CN", "China"}, {"CO", "Colombia"},
    {"CR", "Costa Rica"}, {"CU", "Cuba"}, {"CV", "Cabo Verde"}, {"CW", "Curacao"}, {"CX", "Christmas Island"},
    {"CY", "Cyprus"}, {"CZ", "Czechia"},
    {"DE", "Germany"}, {"DJ", "Djibouti"}, {"DK", "Denmark"}, {"DM", "Dominica"}, {"DO", "Dominican Republic"},
    {"DZ", "Algeria"},
    {"EC", "Ecuador"}, {"EE", "Estonia"}, {"EG", "Egypt"}, {"EH", "Western Sahara"}, {"ER", "Eritrea"},
    {"ES", "Spain"}, {"ET", "Ethiopia"}, {"EU", "Europe"},
    {"FI", "Finland"}, {"FJ", "Fiji"}, {"FK", "Falkland Islands (Malvinas)"}, {"FM", "Micronesia"},
    {"FO", "Faroe Islands"}, {"FR", "France"},
    {"GA", "Gabon"}, {"GB", "United Kingdom"}, {"GD", "Grenada"}, {"GE", "Georgia"}, {"GF", "French Guiana"},
    {"GG", "Guernsey"}, {"GH", "Ghana"}, {"GI", "Gibraltar"}, {"GL", "Greenland"}, {"GM", "Gambia"},
    {"GN", "Guinea"}, {"GP", "Guadeloupe"}, {"GQ", "Equatorial Guinea"}, {"GR", "Greece"},
    {"GS", "South Georgia and the South Sandwich Islands"}, {"GT", "Guatemala"}, {"GU", "Guam"},
    {"GW", "Guinea-Bissau"}, {"GY", "Guyana"},
    {"HK", "Hong Kong"}, {"HM", "Heard Island and McDonald Islands"}, {"HN", "Honduras"}, {"HR", "Croatia"},
    {"HT", "Haiti"}, {"HU", "Hungary"},
    {"ID", "Indonesia"}, {"IE", "Ireland"}, {"IL", "Israel"}, {"IM", "Isle of Man"}, {"IN", "India"},
    {"IO", "British Indian Ocean Territory"}, {"IQ", "Iraq"}, {"IR", "Iran"}, {"IS", "Iceland"},
    {"IT", "Italy"},
    {"JE", "Jersey"}, {"JM", "Jamaica"}, {"JO", "Jordan"}, {"JP", "Japan"},
    {"KE", "Kenya"}, {"KG", "Kyrgyzstan"}, {"KH", "Cambodia"}, {"KI", "Kiribati"}, {"KM", "Comoros"},
    {"KN", "Saint Kitts and Nevis"}, {"KP", "North Korea"}, {"KR", "South Korea"}, {"KW", "Kuwait"},
    {"KY", "Cayman Islands"}, {"KZ", "Kazakhstan"},
    {"LA", "Laos"}, {"LB", "Lebanon"}, {"LC", "Saint Lucia"}, {"LI", "Liechtenstein"}, {"LK", "Sri Lanka"},
    {"LR", "Liberia"}, {"LS", "Lesotho"}, {"LT", "Lithuania"}, {"LU", "Luxembourg"}, {"LV", "Latvia"},
    {"LY", "Libya"},
    {"MA", "Morocco"}, {"MC", "Monaco"}, {"MD", "Moldova"}, {"ME", "Montenegro"},
    {"MF", "Saint Martin (French part)"}, {"MG", "Madagascar"}, {"MH", "Marshall Islands"},
    {"MK", "North Macedonia"}, {"ML", "Mali"}, {"MM", "Myanmar"}, {"MN", "Mongolia"}, {"MO", "Macao"},
    {"MP", "Northern Mariana Islands"}, {"MQ", "Martinique"}, {"MR", "Mauritania"}, {"MS", "Montserrat"},
    {"MT", "Malta"}, {"MU", "Mauritius"}, {"MV", "Maldives"}, {"MW", "Malawi"}, {"MX", "Mexico"},
    {"MY", "Malaysia"}, {"MZ", "Mozambique"},
    {"NA", "Namibia"}, {"NC", "New Caledonia"}, {"NE", "Niger"}, {"NF", "Norfolk Island"}, {"NG", "Nigeria"},
    {"NI", "Nicaragua"}, {"NL", "Netherlands"}, {"NO", "Norway"}, {"NP", "Nepal"}, {"NR", "Nauru"},
    {"NU", "Niue"}, {"NZ", "New Zealand"},
    {"OM", "Oman"},
    {"PA", "Panama"}, {"PE", "Peru"}, {"PF", "French Polynesia"}, {"PG", "Papua New Guinea"},
    {"PH", "Philippines"}, {"PK", "Pakistan"}, {"PL", "Poland"}, {"PM", "Saint Pierre and Miquelon"},
    {"PN", "Pitcairn"}, {"PR", "Puerto Rico"}, {"PS", "Palestine"}, {"PT", "Portugal"}, {"PW", "Palau"},
    {"PY", "Paraguay"},
    {"QA", "Qatar"},
    {"RE", "Reunion"}, {"RO", "Romania"}, {"RS", "Serbia"}, {"RU", "Russian Federation"}, {"RW", "Rwanda"},
    {"SA", "Saudi Arabia"}, {"SB", "Solomon Islands"}, {"SC", "Seychelles"}, {"SD", "Sudan"}, {"SE", "Sweden"},
    {"SG", "Singapore"}, {"SH", "Saint Helena"}, {"SI", "Slovenia"}, {"SJ", "Svalbard and Jan Mayen"},
    {"SK", "Slovakia"}, {"SL", "Sierra Leone"}, {"SM", "San Marino"}, {"SN", "Senegal"}, {"SO", "Somalia"},
    {"SR", "Suriname"}, {"SS", "South Sudan"}, {"ST", "Sao Tome and Principe"}, {"SV", "El Salvador"},
    {"SX", "Sint Maarten (Dutch part)"}, {"SY", "Syria"}, {"SZ", "Eswatini"},
    {"TC", "Turks and Caicos Islands"}, {"TD", "Chad"}, {"TF", "French Southern Territories"}, {"TG", "Togo"},
    {"TH", "Thailand"}, {"TJ", "Tajikistan"}, {"TK", "Tokelau"}, {"TL", "Timor-Leste"},
    {"TM", "Turkmenistan"}, {"TN", "Tunisia"}, {"TO", "Tonga"}, {"TR", "Turkey"},
    {"TT", "Trinidad and Tobago"}, {"TV", "Tuvalu"}, {"TW", "Taiwan"}, {"TZ", "Tanzania"},
    {"UA", "Ukraine"}, {"UG", "Uganda"}, {"UM", "United States Minor Outlying Islands"},
    {"US", "United States"}, {"UY", "Uruguay"}, {"UZ", "Uzbekistan"},
    {"VA", "Holy See (Vatican City State)"}, {"VC", "Saint Vincent and the Grenadines"}, {"VE", "Venezuela"},
    {"VG", "Virgin Islands, British"}, {"VI", "Virgin Islands, U.S."}, {"VN", "Vietnam"}, {"VU", "Vanuatu"},
    {"WF", "Wallis and Futuna"}, {"WS", "Samoa"}, {"XK", "Kosovo"},
    {"YE", "Yemen"}, {"YT", "Mayotte"},
    {"ZA", "South Africa"}, {"ZM", "Zambia"}, {"ZW", "Zimbabwe"},
};

// Compares each code with the one before it at compile time. The test is >=, so a duplicate code
// fails as well as a misplaced one.
constexpr bool SV_CountriesSorted() {
    for (size_t i = 1; i < std::size(sv_countries); i++)
        if (std::string_view(sv_countries[i - 1].code) >= std::string_view(sv_countries[i].code))
            return false;
    return true;
}
static_assert(std::size(sv_countries) == 253);
static_assert(SV_CountriesSorted());

// One zone block holds everything: 8 bytes of range per record, then 2 letters per record. The
// ranges and codes pointers point into that block, so only block is ever freed.
struct ip4db_t {
    uint8_t *block;    // the file as read; ranges converted to host order
    uint32_t *ranges;  // first, last per record
    const char *codes; // two letters per record
    int count;
    // Keeps SV_ClientCountry from loading again. It is set when SV_InstallIP4DB runs, whatever the
    // outcome, and when a file is refused for its size.
    bool tried;
};
ip4db_t sv_ip4db;

// Bytes are widened to uint32_t before shifting, since a first byte of 128 or more shifted by 24
// would not fit a signed int. The bytes 1, 2, 3, 4 give 0x01020304, so numeric order matches
// dotted address order.
uint32_t SV_ReadBigEndian(const uint8_t *p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

bool SV_IsCapital(char c) { return c >= 'A' && c <= 'Z'; }

// Leaves tried alone, because SV_InstallIP4DB and SV_FreeIP4DB want different values for it. The
// zero count makes later lookups miss without touching the null pointers.
void SV_ForgetIP4DB() {
    if (sv_ip4db.block)
        Z_Free(sv_ip4db.block);
    sv_ip4db.block = nullptr;
    sv_ip4db.ranges = nullptr;
    sv_ip4db.codes = nullptr;
    sv_ip4db.count = 0;
}

} // namespace

void SV_LoadIP4DB() {
    fsHandle_t f = 0;
    const int size = FS_SV_FOpenFileRead("ip4db.dat", &f);
    // An empty file can still come with an open handle, which has to be closed here.
    if (size <= 0) {
        if (f)
            FS_CloseHandle(f);
        return;
    }
    // A record takes 10 bytes, two 4-byte addresses and two letters, so any remainder means the
    // file is not a whole number of records.
    if (size % 10) {
        Com_DevPrint("%s(%s): invalid file size %i\n", "SV_LoadIP4DB", "ip4db.dat", size);
        FS_CloseHandle(f);
        return;
    }
    // A database far larger than any real one is refused instead of exhausting the zone.
    if (size > IP4DB_MAX_BYTES || size > Z_AvailableBytes() / 2) {
        Com_Print("^3%s: %s is too large (%i bytes)\n", "SV_LoadIP4DB", "ip4db.dat", size);
        FS_CloseHandle(f);
        // Marks the refusal as final, so the oversized file is not opened again for each client
        // that connects.
        sv_ip4db.tried = true;
        return;
    }
    uint8_t *block = (uint8_t *)Z_Malloc(size);
    const int got = FS_Read(block, size, f);
    FS_CloseHandle(f);
    if (got != size) {
        Z_Free(block);
        Com_Print("^3%s: short read of %s\n", "SV_LoadIP4DB", "ip4db.dat");
        return;
    }
    // Ownership of the block passes on here; it must not be used or freed afterwards in this
    // function.
    SV_InstallIP4DB(block, size);
}

// Takes ownership of block whether it succeeds or fails. The previous database is dropped before
// the new one is checked, so a rejected block leaves no database at all.
bool SV_InstallIP4DB(uint8_t *block, int size) {
    SV_ForgetIP4DB();
    sv_ip4db.tried = true;
    if (size <= 0 || size % 10) {
        Z_Free(block);
        return false;
    }
    // With size 30 there are 3 records: ranges fill bytes 0 to 23 and the letters start at byte
    // 24.
    const int count = size / 10;
    uint32_t *ranges = (uint32_t *)block; // zone blocks are 8-byte aligned
    const char *codes = (const char *)block + 8 * count;
    // Ranges must ascend without sharing an address, as the lookup's halving depends on it: 10..20
    // followed by 20..30 is rejected because 20 is not greater than 20. The first record is
    // exempt, so it may start at address 0.
    uint32_t previousLast = 0;
    for (int i = 0; i < count; i++) {
        const uint32_t first = SV_ReadBigEndian(block + 8 * i);
        const uint32_t last = SV_ReadBigEndian(block + 8 * i + 4);
        // The host-order values overwrite the same eight bytes they were read from, so no second
        // buffer is needed.
        ranges[2 * i] = first;
        ranges[2 * i + 1] = last;
        // The order test also applies after a range ending at 0: any later
        // range starting at 0 would overlap it.
        const bool ordered = i == 0 || first > previousLast;
        if (!ordered || last < first || !SV_IsCapital(codes[2 * i]) || !SV_IsCapital(codes[2 * i + 1])) {
            // Bytes outside printable ASCII are shown as '?', so a damaged file cannot put control
            // characters in the log.
            const uint8_t c0 = (uint8_t)codes[2 * i], c1 = (uint8_t)codes[2 * i + 1];
            Com_Print("^3invalid ip4db entry #%i: range=[%08x..%08x], tld=%c%c\n", i, first, last,
                      c0 >= 32 && c0 < 127 ? c0 : '?', c1 >= 32 && c1 < 127 ? c1 : '?');
            Z_Free(block);
            return false;
        }
        previousLast = last;
    }
    // Published only after every record has passed, so lookups never see a partly checked table.
    sv_ip4db.block = block;
    sv_ip4db.ranges = ranges;
    sv_ip4db.codes = codes;
    sv_ip4db.count = count;
    Com_Print("ip4db: %i entries loaded\n", count);
    return true;
}

// Clearing tried as well lets the next SV_ClientCountry call that needs the database read the file
// again.
void SV_FreeIP4DB() {
    SV_ForgetIP4DB();
    sv_ip4db.tried = false;
}

bool SV_IP4DBTried() { return sv_ip4db.tried; }

int SV_IP4DBCount() { return sv_ip4db.count; }

// Expects the address in host order. A hit is returned in a static buffer that the next hit
// overwrites, so callers copy it; a miss returns an empty string.
const char *SV_LookupIP4(uint32_t address) {
    static char code[3];
    // With no database high starts at -1 and the loop is skipped. With ranges 10..19 and 30..39,
    // address 25 lies above the first, so low becomes 1, then below the second, so high becomes 0
    // and the search ends as a miss.
    int low = 0, high = sv_ip4db.count - 1;
    while (low <= high) {
        const int m = low + (high - low) / 2;
        if (address < sv_ip4db.ranges[2 * m]) {
            high = m - 1;
        } else if (address <= sv_ip4db.ranges[2 * m + 1]) {
            code[0] = sv_ip4db.codes[2 * m];
            code[1] = sv_ip4db.codes[2 * m + 1];
            code[2] = 0;
            return code;
        } else {
            low = m + 1;
        }
    }
    return "";
}

// The comparison is case-sensitive, so "de" does not find "DE". The result is constant text that
// callers may keep and must not free.
const char *SV_CountryName(const char *code) {
    if (!code || !code[0])
        return "Unknown Location";
    int low = 0, high = (int)std::size(sv_countries) - 1;
    while (low <= high) {
        const int m = (low + high) / 2;
        const int c = strcmp(code, sv_countries[m].code);
        if (!c)
            return sv_countries[m].name;
        if (c < 0)
            high = m - 1;
        else
            low = m + 1;
    }
    return "Unknown Location";
}

// code must have room for 3 bytes. An address that is neither local nor IPv4, or that no range
// covers, leaves code empty and gives "Unknown Location".
void SV_ClientCountry(const netAddress_t *from, char *code, const char **name) {
    code[0] = 0;
    // Tested before the IPv4 case, so local addresses get "**" and do not cause the database to be
    // loaded.
    if (from->type == ADDR_LOOPBACK || NET_OnLocalNetwork(from)) {
        V_strncpyz(code, "**", 3);
    } else if (from->type == ADDR_IP4) {
        if (!sv_ip4db.tried)
            SV_LoadIP4DB();
        V_strncpyz(code, SV_LookupIP4(SV_ReadBigEndian(from->ip)), 3);
    }
    *name = SV_CountryName(code);
}

namespace {

// Gathers lines so that several share one message. A null to sends the text to the server console.
struct locationText_t {
    char text[1400];
    int length;
    clientSlot_t *to;
};

void SV_FlushLocations(locationText_t *out) {
    if (!out->length)
        return;
    // The text is passed as an argument and not as the format, because player names in it may
    // contain '%'.
    if (out->to)
        NET_ConnectionlessPrint(SIDE_SERVER, &out->to->netchan.remoteAddress, "print\n%s", out->text);
    else
        Com_Print("%s", out->text);
    out->length = 0;
    out->text[0] = 0;
}

void SV_AddLocationLine(locationText_t *out, const char *line) {
    const int n = (int)strlen(line);
    // Flushing before the append keeps a line from being split over two messages. With 1300
    // characters held, a line of 100 would make 1400, so the 1300 go out first. At most 1386
    // characters plus the 6 of "print\n" are sent, 1392 in all.
    if (out->length + n > 1386)
        SV_FlushLocations(out);
    V_strncpyz(out->text + out->length, line, (int)sizeof(out->text) - out->length);
    out->length = (int)strlen(out->text);
}

} // namespace

// Makes two passes over the slots: the first finds the column widths, the second prints the rows.
// A null requester lists to the console.
void SV_ListLocations_f(clientSlot_t *requester) {
    const int count = SV_MaxClients();
    if (!svs.clients || count <= 0)
        return;
    // The starting widths are the lengths of the headings "Name" and "Country", so the columns are
    // never narrower than their titles.
    int nameWidth = 4, countryWidth = 7;
    for (int i = 0; i < count; i++) {
        const clientSlot_t *cl = &svs.clients[i];
        if (cl->state == CS_FREE)
            continue;
        nameWidth = std::max(nameWidth, V_printlen(cl->name));
        // A slot without a stored name falls back to looking up its code; the row loop does the
        // same, so measured and printed text agree.
        const char *country = cl->countryName ? cl->countryName : SV_CountryName(cl->country);
        countryWidth = std::max(countryWidth, (int)strlen(country));
    }
    locationText_t out{};
    out.to = requester;
    char line[256], dashes1[64], dashes2[64];
    SV_AddLocationLine(&out, "\n");
    Com_sprintf(line, sizeof(line), "ID %-*s CC Country\n", nameWidth, "Name");
    SV_AddLocationLine(&out, line);
    memset(dashes1, '-', sizeof(dashes1));
    memset(dashes2, '-', sizeof(dashes2));
    // The terminator sets the number of dashes: a width of 15 leaves 15. The cap of 63 keeps the
    // write inside the 64-byte array.
    dashes1[std::min(nameWidth, 63)] = 0;
    dashes2[std::min(countryWidth, 63)] = 0;
    Com_sprintf(line, sizeof(line), "-- %s -- %s\n", dashes1, dashes2);
    SV_AddLocationLine(&out, line);
    for (int i = 0; i < count; i++) {
        const clientSlot_t *cl = &svs.clients[i];
        if (cl->state == CS_FREE)
            continue;
        const char *country = cl->countryName ? cl->countryName : SV_CountryName(cl->country);
        // The padding is an empty string printed to a computed width, measured with V_printlen
        // like the column itself: a width of 12 and a name of 5 give 7 spaces. "^7" resets the
        // colour, so a coloured name does not tint the rest of the row.
        Com_sprintf(line, sizeof(line), "%2i %s%-*s^7 %2s %s\n", i, cl->name,
                    nameWidth - V_printlen(cl->name), "", cl->country, country);
        SV_AddLocationLine(&out, line);
    }
    // Sends the remaining lines, which have not yet reached the size that triggers a flush.
    SV_FlushLocations(&out);
}
