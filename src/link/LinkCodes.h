// The numbers the link's users speak in: the device's command codes, and
// the result codes the link gives of its own when an exchange fails.
#pragma once

#include <cstdint>

// Command codes.
constexpr uint8_t COMM_GetState = 0x00, COMM_GetShift = 0x01, COMM_GetInfo = 0x02, COMM_GetDocState = 0x03,
                  COMM_GetPrnState = 0x04, COMM_GetServInfo = 0x05, COMM_GetExtError = 0x06,
                  COMM_StartSeance = 0x10, COMM_ReadConfig = 0x11, COMM_SetConfig = 0x12, COMM_GetDate = 0x13,
                  COMM_SetDate = 0x14, COMM_LoadLogo = 0x15, COMM_EraseLogo = 0x16, COMM_LoadDesign = 0x17,
                  COMM_LoadPicture = 0x18, COMM_SeekPict = 0x19, COMM_XReport = 0x20, COMM_ZReport = 0x21,
                  COMM_PrintKL = 0x22, COMM_OpenShift = 0x23, COMM_AgentInfo = 0x25, COMM_OpenDoc = 0x30,
                  COMM_CloseDoc = 0x31, COMM_CancelDoc = 0x32, COMM_SaveDoc = 0x33, COMM_CutPaper = 0x34,
                  COMM_AnnulDoc = 0x35, COMM_PrintText = 0x40, COMM_PrintBarcode = 0x41, COMM_AddWare = 0x42,
                  COMM_StornoWare = 0x43, COMM_SubTotal = 0x44, COMM_Discount = 0x45, COMM_Increase = 0x46,
                  COMM_Payment = 0x47, COMM_InOut = 0x48, COMM_Requisite = 0x49, COMM_Group = 0x50,
                  COMM_Tax = 0x51, COMM_SumCheck = 0x52, COMM_OpenCopy = 0x53, COMM_ClearDrawer = 0x54,
                  COMM_PrintPicture = 0x55, COMM_PrintSavPict = 0x56, COMM_RequisiteOFD = 0x57,
                  COMM_Correction = 0x58, COMM_CurrReport = 0x59, COMM_Fiscal = 0x60, COMM_NoReport = 0x61,
                  COMM_DateReport = 0x62, COMM_Clearing = 0x63, COMM_SetDocSum = 0x64, COMM_PrintLine = 0x65,
                  COMM_EActivize = 0x70, COMM_ECloseArc = 0x71, COMM_EJournal = 0x72, COMM_EPrintDoc = 0x73,
                  COMM_ENoReport = 0x74, COMM_EDateReport = 0x75, COMM_EActReport = 0x76,
                  COMM_EShiftReport = 0x77, COMM_OFDCommit = 0x77, COMM_EGetState = 0x78,
                  COMM_OpenDrawer = 0x80, COMM_GetDrawer = 0x81, COMM_Initialize = 0x90, COMM_ReadMem = 0x91,
                  COMM_ReadFisc = 0x92, COMM_SetBaud = 0x93, COMM_PrintConf = 0x94, COMM_SGetState = 0x96,
                  COMM_WriteMem = 0x97, COMM_EraseFlash = 0x9A, COMM_EraseEKLZ = 0x9B, COMM_Reset = 0x9C,
                  COMM_TroubleShift = 0xA0, COMM_ZReportCopy = 0xA1, COMM_EKLZBridge = 0xA2,
                  COMM_FiscalCopy = 0xA3, COMM_TroubleFN = 0xA4, COMM_TestOFD = 0xA5, COMM_ClearKL = 0xB0,
                  COMM_PrintDocKL = 0xB1, COMM_PrintNoKL = 0xB2, COMM_PrintDateKL = 0xB3,
                  COMM_GetInfoKL = 0xB4, COMM_GetDocKL = 0xB5, COMM_Manual = 0xFF;

// Local result codes of the exchange.
constexpr uint8_t kErrBreak = 252;      // the wait ended with CAN: break or answer time-out
constexpr uint8_t kErrWrite = 253;      // the request was not sent in full
constexpr uint8_t kErrRead = 254;       // the answer was not read completely
constexpr uint8_t kErrBadAnswer = 255;  // not a valid reply frame, or wrong check characters
