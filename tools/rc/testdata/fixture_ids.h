/* Numbers of the fixture script's resources. */
#define IDS_FIRST 1
/* Ids 15 and 16 straddle the boundary between string blocks 1 and 2. */
#define IDS_LAST_OF_BLOCK 15
#define IDS_FIRST_OF_BLOCK 16
#define IDS_QUOTES 17
#define IDS_WIDE 31
/* The highest 16-bit id, which falls in block 4096. */
#define IDS_HIGH 65535
#define IDD_CLASSIC 200
#define IDD_EXTENDED 201
#define IDC_NAME 1001
#define IDC_LIST 1002
#define IDR_TABLE 101
#define IDB_TINY 300
#if IDS_FIRST + 1 == 2
/* Defined only when #if evaluates arithmetic. */
#define FIXTURE_HAS_ARITHMETIC 1
#endif
