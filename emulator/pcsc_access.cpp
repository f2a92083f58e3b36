#include "emulator/pcsc_access.h"

namespace emulator {

std::string describe(PcscProblem problem) {
    switch (problem) {
    case PcscProblem::None: return "no problem";
    case PcscProblem::NoService: return "no PC/SC service";
    case PcscProblem::NoReader: return "no PC/SC reader";
    case PcscProblem::ReaderNotFound: return "no such reader";
    case PcscProblem::NoCard: return "no card in the reader";
    case PcscProblem::CardRemoved: return "card removed";
    case PcscProblem::CardReset: return "card reset by another application";
    case PcscProblem::ReaderGone: return "reader gone";
    case PcscProblem::Failed: return "PC/SC failure";
    }
    return "PC/SC failure";
}

}  // namespace emulator
