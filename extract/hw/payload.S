// The LZMA payload (stream plus trailing le32 output length), embedded as
// built. PAYLOAD_FILE is the payload's path, given by the image build.
	.section .payload, "a"
	.globl payload_data
	.hidden payload_data
payload_data:
	.incbin PAYLOAD_FILE
	.size payload_data, . - payload_data
