// The register vocabulary of the PC's serial chips (8250 family) and interrupt controllers
// (8259A), named as in their data sheets. The chip models in platform/ and the kit's UART driver
// both speak it, so a register or bit has one name on both sides of the port bus.
#pragma once

#include <cstdint>

namespace pc {

// ---- 8250 / 16450 / 16550 UART ---------------------------------------------------------------
// Register offsets from the chip's I/O base. Offsets 0 and 1 are the divisor latch while
// LCR_DLAB is set.
constexpr uint16_t RBR = 0;  // Receiver Buffer Register (read)
constexpr uint16_t THR = 0;  // Transmitter Holding Register (write)
constexpr uint16_t DLL = 0;  // Divisor Latch, least significant byte (DLAB = 1)
constexpr uint16_t IER = 1;  // Interrupt Enable Register
constexpr uint16_t DLM = 1;  // Divisor Latch, most significant byte (DLAB = 1)
constexpr uint16_t IIR = 2;  // Interrupt Identification Register (read)
constexpr uint16_t FCR = 2;  // FIFO Control Register (write; 16550 and later)
constexpr uint16_t LCR = 3;  // Line Control Register
constexpr uint16_t MCR = 4;  // Modem Control Register
constexpr uint16_t LSR = 5;  // Line Status Register
constexpr uint16_t MSR = 6;  // Modem Status Register
constexpr uint16_t SCR = 7;  // Scratch Register (absent on the 8250B)
constexpr uint16_t kUartPortCount = 8;

// The divisor latch divides the 1.8432 MHz crystal by 16 times the divisor.
constexpr uint32_t kUartClockHz = 1843200;
constexpr uint32_t kUartDivisorBase = kUartClockHz / 16;  // 115200: divisor = 115200 / bps

// IER
constexpr uint8_t IER_ERBFI = 0x01;  // Enable Received Data Available Interrupt
constexpr uint8_t IER_ETBEI = 0x02;  // Enable Transmitter Holding Register Empty Interrupt
constexpr uint8_t IER_ELSI = 0x04;   // Enable Receiver Line Status Interrupt
constexpr uint8_t IER_EDSSI = 0x08;  // Enable Modem Status Interrupt
constexpr uint8_t IER_MASK = 0x0F;   // bits 4-7 always read 0

// IIR: bit 0 clear means an interrupt is pending; bits 3-1 name the highest-priority one.
constexpr uint8_t IIR_NO_INT = 0x01;         // no interrupt pending
constexpr uint8_t IIR_ID = 0x0E;             // interrupt identification mask
constexpr uint8_t IIR_RLS = 0x06;            // receiver line status (priority 1): read LSR to clear
constexpr uint8_t IIR_RDA = 0x04;            // received data available (priority 2): read RBR
constexpr uint8_t IIR_CTI = 0x0C;            // character time-out, FIFO mode (priority 2): read RBR
constexpr uint8_t IIR_THRE = 0x02;           // THR empty (priority 3): read IIR or write THR
constexpr uint8_t IIR_MSI = 0x00;            // modem status (priority 4): read MSR
constexpr uint8_t IIR_FIFO = 0xC0;           // FIFOs-enabled bits 7-6
constexpr uint8_t IIR_FIFO_ENABLED = 0xC0;   // 16550A with FCR_FIFO_ENABLE: both set
constexpr uint8_t IIR_FIFO_UNUSABLE = 0x80;  // the 16550 (not A) with FIFOs on: bit 7 only

// FCR
constexpr uint8_t FCR_FIFO_ENABLE = 0x01;  // FCR0: enable both FIFOs
constexpr uint8_t FCR_RCVR_RESET = 0x02;   // FCR1: clear the receiver FIFO (self-clearing)
constexpr uint8_t FCR_XMIT_RESET = 0x04;   // FCR2: clear the transmitter FIFO (self-clearing)
constexpr uint8_t FCR_DMA_MODE = 0x08;     // FCR3: DMA mode select
constexpr uint8_t FCR_TRIGGER = 0xC0;      // FCR7-6: receiver FIFO trigger level
constexpr uint8_t FCR_TRIGGER_1 = 0x00;
constexpr uint8_t FCR_TRIGGER_4 = 0x40;
constexpr uint8_t FCR_TRIGGER_8 = 0x80;
constexpr uint8_t FCR_TRIGGER_14 = 0xC0;
constexpr int kUartFifoDepth = 16;

// LCR
constexpr uint8_t LCR_WLS = 0x03;  // word length select: 5 + value data bits
constexpr uint8_t LCR_WLS_5 = 0x00;
constexpr uint8_t LCR_WLS_6 = 0x01;
constexpr uint8_t LCR_WLS_7 = 0x02;
constexpr uint8_t LCR_WLS_8 = 0x03;
constexpr uint8_t LCR_STB = 0x04;    // number of stop bits: 2 (1.5 with 5 data bits) when set
constexpr uint8_t LCR_PEN = 0x08;    // parity enable
constexpr uint8_t LCR_EPS = 0x10;    // even parity select
constexpr uint8_t LCR_STICK = 0x20;  // stick parity
constexpr uint8_t LCR_SBRK = 0x40;   // set break
constexpr uint8_t LCR_DLAB = 0x80;   // divisor latch access bit
constexpr uint8_t LCR_8N1 = LCR_WLS_8;

// MCR
constexpr uint8_t MCR_DTR = 0x01;   // Data Terminal Ready
constexpr uint8_t MCR_RTS = 0x02;   // Request To Send
constexpr uint8_t MCR_OUT1 = 0x04;  // user output 1
constexpr uint8_t MCR_OUT2 = 0x08;  // user output 2: on a PC, gates the chip's IRQ line
constexpr uint8_t MCR_LOOP = 0x10;  // local loopback
constexpr uint8_t MCR_MASK = 0x1F;  // bits 5-7 always read 0

// LSR
constexpr uint8_t LSR_DR = 0x01;       // Data Ready
constexpr uint8_t LSR_OE = 0x02;       // Overrun Error
constexpr uint8_t LSR_PE = 0x04;       // Parity Error
constexpr uint8_t LSR_FE = 0x08;       // Framing Error
constexpr uint8_t LSR_BI = 0x10;       // Break Interrupt
constexpr uint8_t LSR_THRE = 0x20;     // Transmitter Holding Register Empty
constexpr uint8_t LSR_TEMT = 0x40;     // Transmitter Empty (THR and shift register)
constexpr uint8_t LSR_FIFOERR = 0x80;  // Error in RCVR FIFO (FIFO mode)
constexpr uint8_t LSR_ERRORS = LSR_OE | LSR_PE | LSR_FE | LSR_BI;  // raise IIR_RLS

// MSR
constexpr uint8_t MSR_DCTS = 0x01;  // Delta Clear To Send
constexpr uint8_t MSR_DDSR = 0x02;  // Delta Data Set Ready
constexpr uint8_t MSR_TERI = 0x04;  // Trailing Edge Ring Indicator
constexpr uint8_t MSR_DDCD = 0x08;  // Delta Data Carrier Detect
constexpr uint8_t MSR_CTS = 0x10;   // Clear To Send
constexpr uint8_t MSR_DSR = 0x20;   // Data Set Ready
constexpr uint8_t MSR_RI = 0x40;    // Ring Indicator
constexpr uint8_t MSR_DCD = 0x80;   // Data Carrier Detect
constexpr uint8_t MSR_DELTAS = MSR_DCTS | MSR_DDSR | MSR_TERI | MSR_DDCD;

// ---- 8259A programmable interrupt controllers ------------------------------------------------
// An AT has two: the master takes IRQ 0-7, the slave IRQ 8-15 and cascades into the master's
// IRQ 2.
constexpr uint16_t PIC1_COMMAND = 0x20;  // master: ICW1, OCW2, OCW3; reads IRR or ISR
constexpr uint16_t PIC1_DATA = 0x21;     // master: ICW2-4, OCW1 (the IMR)
constexpr uint16_t PIC2_COMMAND = 0xA0;  // slave
constexpr uint16_t PIC2_DATA = 0xA1;
constexpr int kPicCascadeIrq = 2;
constexpr uint8_t kPicMasterVectorBase = 0x08;  // as the BIOS programs them at boot
constexpr uint8_t kPicSlaveVectorBase = 0x70;

// ICW1 (command port, bit 4 set)
constexpr uint8_t ICW1_IC4 = 0x01;   // ICW4 needed
constexpr uint8_t ICW1_SNGL = 0x02;  // single controller: no ICW3
constexpr uint8_t ICW1_ADI = 0x04;   // call address interval 4 (8080 mode only)
constexpr uint8_t ICW1_LTIM = 0x08;  // level-triggered mode
constexpr uint8_t ICW1_INIT = 0x10;  // marks the byte as ICW1
// ICW2 (data port): the vector base, bits 7-3. ICW3 (data port): the master's mask of lines with
// a slave; a slave's own cascade number.
// ICW4 (data port)
constexpr uint8_t ICW4_UPM = 0x01;   // 8086/8088 mode
constexpr uint8_t ICW4_AEOI = 0x02;  // automatic end of interrupt
constexpr uint8_t ICW4_MS = 0x04;    // buffered mode: master
constexpr uint8_t ICW4_BUF = 0x08;   // buffered mode
constexpr uint8_t ICW4_SFNM = 0x10;  // special fully nested mode

// OCW1 (data port after initialisation): the interrupt mask register, a set bit masks its line.
// OCW2 (command port, bits 4-3 clear)
constexpr uint8_t OCW2_LEVEL = 0x07;                      // the level a specific command acts on
constexpr uint8_t OCW2_EOI = 0x20;                        // end of interrupt
constexpr uint8_t OCW2_SL = 0x40;                         // specific: acts on OCW2_LEVEL
constexpr uint8_t OCW2_R = 0x80;                          // rotate
constexpr uint8_t PIC_EOI = OCW2_EOI;                     // non-specific end of interrupt
constexpr uint8_t PIC_SPECIFIC_EOI = OCW2_EOI | OCW2_SL;  // | level
// OCW3 (command port, bit 4 clear, bit 3 set)
constexpr uint8_t OCW3_RIS = 0x01;     // with OCW3_RR: read ISR (else IRR)
constexpr uint8_t OCW3_RR = 0x02;      // select the register the command port reads
constexpr uint8_t OCW3_P = 0x04;       // poll command
constexpr uint8_t OCW3_SELECT = 0x08;  // marks the byte as OCW3
constexpr uint8_t OCW3_SMM = 0x20;     // with OCW3_ESMM: special mask mode on
constexpr uint8_t OCW3_ESMM = 0x40;    // enable special mask mode change
constexpr uint8_t OCW3_READ_IRR = OCW3_SELECT | OCW3_RR;
constexpr uint8_t OCW3_READ_ISR = OCW3_SELECT | OCW3_RR | OCW3_RIS;

}  // namespace pc
